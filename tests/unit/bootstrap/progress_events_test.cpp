/*
 * Pins the exact JSON text of setup and engine progress events, and how they are sent. The first
 * test feeds progress values straight to the serialisers; the second goes through the emit
 * functions into a Recorder, which keeps event name and payload in order of arrival. Comparing
 * whole strings fixes key order and number format too, which a comparison of parsed JSON would let
 * slip.
 */
#include "bootstrap/progress_events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/events.hpp"

namespace quibex {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

TEST(ProgressPayloads, KeysInFieldOrderAbsentPartsLeftOut) {
  // The float 0.1f has to print as 0.1; widened to double first, it would read
  // 0.10000000149011612.
  EXPECT_EQ(provision_progress_to_json(ProvisionProgress{"venv", "Creating", 0.1f, std::nullopt}),
            R"({"step":"venv","message":"Creating","pct":0.1})");
  EXPECT_EQ(
      provision_progress_to_json(
          ProvisionProgress{"download", "uv", 0.5f, DownloadDetail{"uv", 1024, std::nullopt, 2.5}}),
      R"({"step":"download","message":"uv","pct":0.5,"detail":{"label":"uv","received":1024,"speed":2.5}})");
  // NaN and infinity have no JSON form, so they are written as null and their keys stay, while an
  // absent total, as above, drops its key.
  EXPECT_EQ(
      provision_progress_to_json(
          ProvisionProgress{"download", "uv", std::nanf(""), DownloadDetail{"uv", 0, 4096, kInf}}),
      R"({"step":"download","message":"uv","pct":null,"detail":{"label":"uv","received":0,"total":4096,"speed":null}})");
  EXPECT_EQ(
      engine_install_progress_to_json(EngineInstallProgress{"ocr", "install", "Installing", 1.0f}),
      R"({"engine":"ocr","step":"install","message":"Installing","pct":1})");
  EXPECT_EQ(engine_install_progress_to_json(
                EngineInstallProgress{"audio", "s", "m", -std::numeric_limits<float>::infinity()}),
            R"({"engine":"audio","step":"s","message":"m","pct":null})");
}

struct Recorder : EventEmitter {
  std::vector<std::pair<std::string, std::string>> sent;
  bool fail = false;
  void emit(std::string_view event, std::string payload) override {
    if (fail) throw std::runtime_error("window gone");
    sent.emplace_back(event, std::move(payload));
  }
};

TEST(ProgressEmitters, SendUnderTheirEventNamesAndSwallowDeliveryFailures) {
  Recorder events;
  emit_provision_progress(events, "done", "Ready.", 1.0f);
  emit_provision_progress_with_detail(events, "creating_env", "Setting up\u2026", 0.28f,
                                      DownloadDetail{"CPython", 0, std::nullopt, 0});
  emit_engine_progress(events, "ocr", "installing", "Installing x\u2026", 0.1f);
  EXPECT_EQ(events.sent,
            (std::vector<std::pair<std::string, std::string>>{
                {"provision:progress", R"({"step":"done","message":"Ready.","pct":1})"},
                {"provision:progress",
                 "{\"step\":\"creating_env\",\"message\":\"Setting up\u2026\",\"pct\":0.28,"
                 "\"detail\":{\"label\":\"CPython\",\"received\":0,\"speed\":0}}"},
                {"engine:install-progress",
                 "{\"engine\":\"ocr\",\"step\":\"installing\",\"message\":\"Installing "
                 "x\u2026\",\"pct\":0.1}"},
            }));

  events.fail = true;
  // Progress is only a report: a receiver that throws must not break off the setup or installation
  // that sends it.
  EXPECT_NO_THROW(emit_provision_progress(events, "done", "Ready.", 1.0f));
  EXPECT_NO_THROW(emit_engine_progress(events, "ocr", "installed", "x", 1.0f));
}

}  // namespace
}  // namespace quibex
