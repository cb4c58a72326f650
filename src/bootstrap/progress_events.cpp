#include "bootstrap/progress_events.hpp"

#include <exception>

#include "app/events.hpp"
#include "support/json_writer.hpp"

namespace quibex {

namespace {

using json_out::Writer;

template <typename Record, typename Write>
std::expected<std::string, std::string> to_text(const Record& value, Write write) {
  std::string out;
  out.reserve(128);
  Writer w(out);
  if (auto st = write(w, value); !st) return std::unexpected(st.error());
  return out;
}

// Progress must never end the work it reports on: a payload that cannot be written, or an
// emitter that throws, loses only that event.
template <typename Record, typename ToJson>
void send(EventEmitter& events, std::string_view name, const Record& value, ToJson to_json) {
  try {
    if (auto payload = to_json(value)) events.emit(name, std::move(*payload));
  } catch (const std::exception&) {
  }
}

}  // namespace

std::expected<void, std::string> write_download_detail(Writer& w, const DownloadDetail& v) {
  w.begin_object();
  w.key("label").string(v.label);
  w.key("received").u64(v.received);
  if (v.total) w.key("total").u64(*v.total);
  w.key("speed").f64(v.speed);
  w.end_object();
  return {};
}

std::expected<void, std::string> write_provision_progress(Writer& w, const ProvisionProgress& v) {
  w.begin_object();
  w.key("step").string(v.step);
  w.key("message").string(v.message);
  w.key("pct").f32(v.pct);
  if (v.detail) {
    w.key("detail");
    if (auto st = write_download_detail(w, *v.detail); !st) return st;
  }
  w.end_object();
  return {};
}

std::expected<void, std::string> write_engine_install_progress(Writer& w,
                                                               const EngineInstallProgress& v) {
  w.begin_object();
  w.key("engine").string(v.engine);
  w.key("step").string(v.step);
  w.key("message").string(v.message);
  w.key("pct").f32(v.pct);
  w.end_object();
  return {};
}

std::expected<std::string, std::string> provision_progress_to_json(const ProvisionProgress& v) {
  return to_text(v, write_provision_progress);
}

std::expected<std::string, std::string> engine_install_progress_to_json(
    const EngineInstallProgress& v) {
  return to_text(v, write_engine_install_progress);
}

void emit_provision_progress(EventEmitter& events, std::string_view step, std::string_view message,
                             float pct) {
  send(events, kProvisionProgressEvent,
       ProvisionProgress{std::string(step), std::string(message), pct, std::nullopt},
       provision_progress_to_json);
}

void emit_provision_progress_with_detail(EventEmitter& events, std::string_view step,
                                         std::string_view message, float pct,
                                         DownloadDetail detail) {
  send(events, kProvisionProgressEvent,
       ProvisionProgress{std::string(step), std::string(message), pct, std::move(detail)},
       provision_progress_to_json);
}

void emit_engine_progress(EventEmitter& events, std::string_view engine, std::string_view step,
                          std::string_view message, float pct) {
  send(events, kEngineInstallProgressEvent,
       EngineInstallProgress{std::string(engine), std::string(step), std::string(message), pct},
       engine_install_progress_to_json);
}

}  // namespace quibex
