#pragma once

#include <string>
#include <string_view>

namespace quibex {

// Sends named events with JSON payloads to the front end.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Safe from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Run events the framework reports to the exit hook.
enum class RunEvent { Ready, WindowEvent, WebviewEvent, ExitRequested, Exit, Other };

}  // namespace quibex
