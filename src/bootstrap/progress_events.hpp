#pragma once

// The progress events of provisioning, "provision:progress" and "engine:install-progress": their
// payload records, the payloads' JSON writers and the emitters that send them. Emitting is safe
// from any thread (uv's output is read on the blocking pool), and a payload that cannot be
// delivered is dropped: progress is never a reason for a set-up to fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quibex {

namespace json_out {
class Writer;
}
class EventEmitter;

// Download figures of a provisioning progress payload.
struct DownloadDetail {
  std::string label;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // left out when the length was not reported
  double speed = 0;                    // null when not finite
};

// Payload of "provision:progress". `step` is "downloading_uv", "creating_env",
// "installing_packages" or "done".
struct ProvisionProgress {
  std::string step;
  std::string message;
  float pct = 0;                         // 0 to 1; null when not finite
  std::optional<DownloadDetail> detail;  // left out when absent
};

// Payload of "engine:install-progress".
struct EngineInstallProgress {
  std::string engine;
  std::string step;
  std::string message;
  float pct = 0;  // null when not finite
};

inline constexpr std::string_view kProvisionProgressEvent = "provision:progress";
inline constexpr std::string_view kEngineInstallProgressEvent = "engine:install-progress";

// Each write_* writes one JSON object to `w`, keys in field order.
void write_download_detail(json_out::Writer& w, const DownloadDetail& v);
void write_provision_progress(json_out::Writer& w, const ProvisionProgress& v);
void write_engine_install_progress(json_out::Writer& w, const EngineInstallProgress& v);
std::string provision_progress_to_json(const ProvisionProgress& v);
std::string engine_install_progress_to_json(const EngineInstallProgress& v);

// Send one "provision:progress" event, without and with download figures.
void emit_provision_progress(EventEmitter& events, std::string_view step, std::string_view message,
                             float pct);
void emit_provision_progress_with_detail(EventEmitter& events, std::string_view step,
                                         std::string_view message, float pct,
                                         DownloadDetail detail);
// Sends one "engine:install-progress" event.
void emit_engine_progress(EventEmitter& events, std::string_view engine, std::string_view step,
                          std::string_view message, float pct);

}  // namespace quibex
