// The whole page under test: the state a page test starts from, and the page as the window
// starts it.
import { render } from "@testing-library/react";
import { setLocale } from "../i18n";
import { App, startPage } from "../shell/App";
import { PRIVACY_ACCEPTED_KEY } from "../shell/shell";
import { testShellEnvironment } from "./environment";

/** Nothing stored but the accepted privacy notice, in English: the page starts to its work. */
export function resetToAcceptedPage(): void {
  window.localStorage.clear();
  window.localStorage.setItem(PRIVACY_ACCEPTED_KEY, "1");
  setLocale("en");
}

/** Renders the page as the window starts it, over the test environment. */
export function renderApp() {
  return render(<App started={startPage(testShellEnvironment())} />);
}
