/*
 * Decides where the view may navigate. The signal handler extracts the address, whether a link was
 * clicked and whether a new window is wanted, lets a pure function judge them, then carries out
 * the verdict. Nothing is kept between decisions.
 */
#include "framework/navigation_policy.hpp"

#include "context/access_control.hpp"

namespace quibex {

namespace {

// about:blank and about:srcdoc hold only what the page writes into them; they load nothing.
bool is_empty_document(std::string_view url) {
  // The name must end there or go on with a query or fragment: about:blank#top matches,
  // about:blanket does not.
  for (std::string_view name : {"about:blank", "about:srcdoc"}) {
    if (!url.starts_with(name)) continue;
    std::string_view rest = url.substr(name.size());
    if (rest.empty() || rest.front() == '?' || rest.front() == '#') return true;
  }
  return false;
}

using LinkOpener = std::function<void(const std::string&)>;

// Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses keep the view's own handling
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri != nullptr ? uri : "";
  bool link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  switch (judge_navigation(url, link, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    case NavigationVerdict::Allow:
      return FALSE;
    case NavigationVerdict::Refuse:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case NavigationVerdict::HandToSystem:
      // The navigation is cancelled before the address is handed on, so the view stays on its page
      // whatever the opener does.
      webkit_policy_decision_ignore(decision);
      (*static_cast<LinkOpener*>(data))(url);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

// New windows are tested first, so not even the program's own pages are allowed in one: a click
// hands the address on, a script's request is refused.
NavigationVerdict judge_navigation(std::string_view url, bool link_click, bool new_window) {
  if (!new_window && (is_local_origin(url) || is_empty_document(url)))
    return NavigationVerdict::Allow;
  return link_click ? NavigationVerdict::HandToSystem : NavigationVerdict::Refuse;
}

void guard_navigation(WebKitWebView* view, std::function<void(const std::string& url)> open_link) {
  // The connection owns the opener and deletes it on disconnect.
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(decide), new LinkOpener(std::move(open_link)),
      +[](gpointer data, GClosure*) { delete static_cast<LinkOpener*>(data); },
      static_cast<GConnectFlags>(0));
}

}  // namespace quibex
