#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace quibex {

// One call posted by the page's bridge script: {id, cmd, args}, the arguments as JSON text.
struct BridgeCall {
  std::int64_t id = 0;
  std::string name;
  std::string args_json;
};

// Reads a posted message; nothing when it is not a bridge call.
std::optional<BridgeCall> read_bridge_call(std::string_view message);

// The native end of the command bridge for the one view: which page is shown, the replies to its
// calls and the events for its listeners. GTK thread, except where a method says otherwise.
class CommandBridge {
 public:
  using CallHandler = std::function<void(BridgeCall)>;

  // Receives the page's calls through `content`'s script message channel. Call before the view
  // loads its first page.
  void connect(WebKitUserContentManager* content, WebKitWebView* view, CallHandler on_call);
  // The view is going away: nothing more is sent to it.
  void disconnect() { view_ = nullptr; }

  // A new page was committed: replies and events for the page that went are dropped.
  void page_committed();
  bool page_local() const { return local_; }  // the page is the program's own
  std::string page_url() const;

  // The reply to call `id` of the page shown now. Callable from any thread; the reply runs on the
  // GTK thread and reaches only that page.
  CommandReply reply_to(std::int64_t id);

  // The page's event listeners: registration, removal and delivery.
  std::uint64_t listen(std::string event, std::uint64_t handler);
  void unlisten(std::uint64_t event_id);
  void deliver(const std::string& event, const std::string& payload_json);

 private:
  void evaluate_in(std::uint64_t generation, std::string script);

  struct Listener {
    std::string event;
    std::uint64_t handler = 0;  // the page's callback number
  };
  WebKitWebView* view_ = nullptr;
  CallHandler on_call_;
  std::uint64_t generation_ = 0;  // number of the committed page
  bool local_ = false;
  std::map<std::uint64_t, Listener> listeners_;  // by event id
  std::uint64_t next_event_id_ = 1;
};

}  // namespace quibex
