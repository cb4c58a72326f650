// Compile-time checks of the typed bridge, run by `tsc --noEmit`; never imported.
import { invoke, listen } from ".";

export function bridgeTypeChecks() {
  void invoke("get_config");
  void invoke("start_provision", { force: true });
  void listen("provision:progress", (e) => e.payload.step);

  // @ts-expect-error a misspelt command
  void invoke("get_confg");
  // @ts-expect-error a missing argument
  void invoke("start_provision");
  // @ts-expect-error an argument of the wrong type
  void invoke("start_provision", { force: "yes" });
  // @ts-expect-error a misspelt argument key
  void invoke("read_text_file", { file: "/tmp/a.md" });
  // @ts-expect-error arguments for a command that takes none
  void invoke("get_config", { force: true });
  // @ts-expect-error an unknown event
  void listen("provision:progres", () => {});
  // @ts-expect-error a payload field that does not exist
  void listen("batch:done", (e) => e.payload.succeeded);
}
