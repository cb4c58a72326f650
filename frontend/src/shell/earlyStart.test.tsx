import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import page from "../../index.html?raw";
import { setLocale } from "../i18n";
import type { FakeBridge } from "../testing/fakeBridge";
import { healthyReport, readyBridge } from "../testing/fixtures";
import { renderApp } from "../testing/page";
import { PRIVACY_ACCEPTED_KEY } from "./shell";

/** Runs the page's inline start-up script, as the window does while the page's script loads. */
function runInlineScript() {
  const inline = /<script>([\s\S]*?)<\/script>/.exec(page);
  expect(inline).not.toBeNull();
  new Function(inline![1])();
}

let bridge: FakeBridge;

beforeEach(() => {
  window.localStorage.clear();
  setLocale("en");
  bridge = readyBridge();
  bridge.install();
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  delete window.__QUIBEX_EARLY_START__;
});

describe("the page's inline start-up script", () => {
  it("asks start-up's questions once, and the shell takes its answers", async () => {
    window.localStorage.setItem(PRIVACY_ACCEPTED_KEY, "1");
    runInlineScript();
    await waitFor(() =>
      expect(bridge.commands()).toEqual(["get_provision_status", "get_config", "run_health_check"]),
    );
    renderApp();
    await screen.findByTestId("drop-zone");
    expect(bridge.commands()).toEqual(["get_provision_status", "get_config", "run_health_check"]);
  });

  it("asks nothing before the privacy notice has been accepted", async () => {
    runInlineScript();
    await Promise.resolve();
    expect(bridge.commands()).toEqual([]);
    expect(window.__QUIBEX_EARLY_START__).toBeUndefined();
  });

  it("leaves the health check to set-up when the environment is not ready", async () => {
    window.localStorage.setItem(PRIVACY_ACCEPTED_KEY, "1");
    bridge.reply("get_provision_status", { state: "not_provisioned" });
    runInlineScript();
    renderApp();
    await screen.findByTestId("drop-zone");
    expect(bridge.commands()).toEqual([
      "get_provision_status",
      "get_config",
      "start_provision",
      "run_health_check",
      "get_config",
    ]);
  });

  it("shows a failed early answer as the shell's own check does, then asks afresh", async () => {
    window.localStorage.setItem(PRIVACY_ACCEPTED_KEY, "1");
    bridge.fail("run_health_check", "Sidecar did not start");
    runInlineScript();
    renderApp();
    await screen.findByText("Sidecar did not start");
    bridge.reply("run_health_check", healthyReport);
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await screen.findByTestId("drop-zone");
    expect(bridge.commands()).toEqual([
      "get_provision_status",
      "get_config",
      "run_health_check",
      "get_provision_status",
      "run_health_check",
      "get_config",
    ]);
  });
});
