/*
 * Turns progress records into JSON text and hands them to an event emitter under a fixed event
 * name. Each emit function copies its arguments into a record and passes it to one shared send
 * helper, together with the matching to_json function. That function runs the matching write
 * function on a compact writer, so direct callers and events get the same payload shape. Nothing
 * is kept between calls.
 */
#include "bootstrap/progress_events.hpp"

#include <exception>

#include "app/events.hpp"
#include "support/json_writer.hpp"

namespace quibex {

namespace {

using json_out::Writer;

// Progress must never end the work it reports on: an emitter that throws loses only that
// event.
template <typename Record, typename ToJson>
void send(EventEmitter& events, std::string_view name, const Record& value, ToJson to_json) {
  // The conversion to JSON is inside the try as well, so a standard exception while building the
  // text costs only this event, like one from the emitter.
  try {
    events.emit(name, to_json(value));
  } catch (const std::exception&) {
  }
}

}  // namespace

void write_download_detail(Writer& w, const DownloadDetail& v) {
  w.begin_object();
  w.key("label").string(v.label);
  w.key("received").u64(v.received);
  // An unknown total leaves the key out altogether, so a reader tests for its presence rather than
  // for a zero.
  if (v.total) w.key("total").u64(*v.total);
  w.key("speed").f64(v.speed);
  w.end_object();
}

void write_provision_progress(Writer& w, const ProvisionProgress& v) {
  w.begin_object();
  w.key("step").string(v.step);
  w.key("message").string(v.message);
  w.key("pct").f32(v.pct);
  if (v.detail) {
    // The key comes first and the nested call then writes its value, a whole object, so the two
    // lines must stay together.
    w.key("detail");
    write_download_detail(w, *v.detail);
  }
  w.end_object();
}

void write_engine_install_progress(Writer& w, const EngineInstallProgress& v) {
  w.begin_object();
  w.key("engine").string(v.engine);
  w.key("step").string(v.step);
  w.key("message").string(v.message);
  w.key("pct").f32(v.pct);
  w.end_object();
}

std::string provision_progress_to_json(const ProvisionProgress& v) {
  return json_out::compact_text([&](Writer& w) { write_provision_progress(w, v); });
}

std::string engine_install_progress_to_json(const EngineInstallProgress& v) {
  return json_out::compact_text([&](Writer& w) { write_engine_install_progress(w, v); });
}

void emit_provision_progress(EventEmitter& events, std::string_view step, std::string_view message,
                             float pct) {
  // The empty detail makes the writer leave out the "detail" key.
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
