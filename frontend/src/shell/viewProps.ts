import type { PageState } from "./pageState";
import type { Shell } from "./shell";

/** What the shell hands every view of the main area: the page state and its operations. */
export interface ViewProps {
  page: PageState;
  shell: Shell;
}
