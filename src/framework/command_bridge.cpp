/*
 * Carries calls from page scripts to a native handler, and sends replies and events back by
 * running scripts in the web view. A posted message goes through read_bridge_call to on_call_, and
 * the closure from reply_to later answers it under the same id. listen and unlisten keep the table
 * that deliver searches. page_committed marks a page change: it raises the generation, so replies
 * meant for the old page are dropped, and empties that table.
 */
#include "framework/command_bridge.hpp"

#include <nlohmann/json.hpp>

#include "context/access_control.hpp"
#include "framework/main_thread.hpp"

namespace quibex {

namespace {

constexpr const char* kChannel = "quibex";

// A JSON string literal usable inside a script.
std::string js_string(std::string_view text) {
  // Written as JSON, quotes and backslashes in the text are escaped and cannot end the literal
  // early; invalid UTF-8 is replaced instead of throwing.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

std::optional<BridgeCall> read_bridge_call(std::string_view message) {
  // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object() test
  // below.
  nlohmann::json m = nlohmann::json::parse(message, nullptr, false);
  if (!m.is_object() || !m.contains("id") || !m["id"].is_number_integer() || !m.contains("cmd") ||
      !m["cmd"].is_string() || !m.contains("args") || !m["args"].is_string()) {
    return std::nullopt;
  }
  return BridgeCall{m["id"].get<std::int64_t>(), m["cmd"].get<std::string>(),
                    m["args"].get<std::string>()};
}

void CommandBridge::connect(WebKitUserContentManager* content, WebKitWebView* view,
                            CallHandler on_call) {
  view_ = view;
  on_call_ = std::move(on_call);
  // Connected before the channel is registered, so no message arrives without a listener. The
  // bridge is passed as a bare pointer and must stay in place while the signal can fire.
  g_signal_connect(
      content, (std::string("script-message-received::") + kChannel).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* bridge = static_cast<CommandBridge*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        auto call = read_bridge_call(text != nullptr ? text : "");
        g_free(text);
        if (call && bridge->view_ != nullptr) bridge->on_call_(std::move(*call));
      }),
      this);
  webkit_user_content_manager_register_script_message_handler(content, kChannel);
}

void CommandBridge::page_committed() {
  ++generation_;
  local_ = is_local_origin(page_url());
  listeners_.clear();  // their callbacks died with the page
}

std::string CommandBridge::page_url() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr ? uri : "";
}

void CommandBridge::evaluate_in(std::uint64_t generation, std::string script) {
  // The generation is compared when the task runs, not when it is queued, so a page change in
  // between is noticed.
  run_on_main_thread([this, generation, script = std::move(script)] {
    if (view_ == nullptr || generation != generation_) return;
    evaluate(view_, script);
  });
}

CommandReply CommandBridge::reply_to(std::int64_t id) {
  // Captures the generation of the calling page, since ids start again at 1 in a new page and a
  // late reply could settle the wrong call.
  return [this, id, generation = generation_](CommandResult result) {
    std::string script = "window.__QUIBEX_INTERNALS__.reply(" + std::to_string(id) + ",";
    if (result) {
      // A result is already JSON text and goes in as it is; an empty one becomes null, so id 7
      // gives reply(7,true,null).
      script += "true," + (result->empty() ? std::string("null") : *result) + ")";
    } else {
      script += "false," + js_string(result.error()) + ")";
    }
    evaluate_in(generation, std::move(script));
  };
}

std::uint64_t CommandBridge::listen(std::string event, std::uint64_t handler) {
  std::uint64_t id = next_event_id_++;
  listeners_[id] = Listener{std::move(event), handler};
  return id;
}

void CommandBridge::unlisten(std::uint64_t event_id) {
  listeners_.erase(event_id);
}

void CommandBridge::deliver(const std::string& event, const std::string& payload_json) {
  // The script is evaluated directly, without the hop evaluate_in makes, so this has to be called
  // on the main thread.
  if (view_ == nullptr || !local_) return;
  std::string targets;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (!targets.empty()) targets += ",";
    // A listener with id 3 and handler 12 adds [12,3], which the script below unpacks as h and id.
    targets += "[" + std::to_string(listener.handler) + "," + std::to_string(id) + "]";
  }
  if (targets.empty()) return;
  evaluate(view_, "(() => { const i = window.__QUIBEX_INTERNALS__; if (!i) return; const p = " +
                      (payload_json.empty() ? std::string("null") : payload_json) +
                      "; for (const [h, id] of [" + targets + "]) i.runCallback(h, {event: " +
                      js_string(event) + ", id, payload: p}); })()");
}

}  // namespace quibex
