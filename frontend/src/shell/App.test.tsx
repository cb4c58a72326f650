import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { CONSENT_KEY, UsageMetrics } from "../metrics/usage";
import { testMetricsEnvironment, testShellEnvironment } from "../testing/environment";
import { FakeBridge, deferred } from "../testing/fakeBridge";
import { appConfig, healthyReport, readyBridge } from "../testing/fixtures";
import { App, startPage } from "./App";
import { PRIVACY_ACCEPTED_KEY } from "./shell";

let bridge: FakeBridge;

function start(language = "en-US") {
  bridge.install();
  const metrics = new UsageMetrics(testMetricsEnvironment().env);
  const started = startPage(testShellEnvironment(metrics, { browserLanguage: () => language }));
  return render(<App started={started} />);
}

const accepted = () => window.localStorage.setItem(PRIVACY_ACCEPTED_KEY, "1");

beforeEach(() => {
  window.localStorage.clear();
  setLocale("zh-CN");
  bridge = readyBridge();
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
});

describe("first start", () => {
  it("shows only the notice, follows the browser language and calls nothing else", async () => {
    start("en-US");
    const dialog = await screen.findByRole("dialog", {
      name: "Read the privacy policy before setup",
    });
    expect(document.documentElement.lang).toBe("en");
    expect(screen.getByText("Checking environment…")).toBeTruthy();
    const accept = within(dialog).getByRole("button", { name: "I have read this — enter Quibex" });
    await waitFor(() => expect((accept as HTMLButtonElement).disabled).toBe(false));
    expect(bridge.commands()).toEqual(["get_legal_documents"]);
  });

  it("speaks Chinese to a Chinese browser", async () => {
    start("ZH-tw");
    await screen.findByRole("dialog", { name: "开始初始化前，请阅读隐私政策" });
    expect(document.documentElement.lang).toBe("zh-CN");
  });

  it("runs the check at once after acceptance and remembers it", async () => {
    start();
    const accept = await screen.findByRole("button", { name: "I have read this — enter Quibex" });
    await waitFor(() => expect((accept as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(accept);
    await screen.findByTestId("drop-zone");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.commands()).toEqual([
      "get_legal_documents",
      "get_provision_status",
      "run_health_check",
      "get_config",
    ]);
    expect(window.localStorage.getItem(PRIVACY_ACCEPTED_KEY)).toBe("1");
    expect(window.localStorage.getItem(CONSENT_KEY)).toBe("granted");
  });

  it("offers to load the policy again when it failed to load", async () => {
    bridge.fail("get_legal_documents", "Could not read PRIVACY.md: gone");
    start();
    await screen.findByText("The bundled legal documents could not be loaded.");
    const accept = screen.getByRole("button", { name: "I have read this — enter Quibex" });
    expect((accept as HTMLButtonElement).disabled).toBe(true);
    bridge.reply("get_legal_documents", { ...readyDocs(), privacy: "Policy text" });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await screen.findByText("Policy text");
    expect((accept as HTMLButtonElement).disabled).toBe(false);
    expect(bridge.commands()).toEqual(["get_legal_documents", "get_legal_documents"]);
  });

  it("keeps the accept button disabled for an empty policy", async () => {
    bridge.reply("get_legal_documents", { ...readyDocs(), privacy: "" });
    start();
    const accept = await screen.findByRole("button", { name: "I have read this — enter Quibex" });
    await act(async () => {});
    expect(bridge.commands()).toEqual(["get_legal_documents"]);
    expect((accept as HTMLButtonElement).disabled).toBe(true);
  });
});

function readyDocs() {
  return { license: "l", notice: "n", privacy: "p", third_party: "t", services: "s" };
}

describe("later starts", () => {
  // Until the settings arrive the page keeps the locale it has; English here for readable names.
  beforeEach(() => {
    accepted();
    setLocale("en");
  });

  it("run the check without the notice and adopt the stored locale", async () => {
    setLocale("zh-CN");
    bridge.reply("get_config", appConfig({ locale: "en" }));
    start("zh-CN");
    await screen.findByTestId("drop-zone");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.commands()).toEqual(["get_provision_status", "run_health_check", "get_config"]);
    expect(document.documentElement.lang).toBe("en");
    expect(screen.getByText("Ready")).toBeTruthy();
  });

  it("ask their first questions before the page is first drawn", async () => {
    bridge.install();
    const started = startPage(testShellEnvironment());
    await waitFor(() => expect(bridge.commands()).toContain("run_health_check"));
    expect(bridge.commands()).toEqual(["get_provision_status", "run_health_check", "get_config"]);
    expect(document.body.childElementCount).toBe(0);
    render(<App started={started} />);
    expect(screen.getByTestId("drop-zone")).toBeTruthy();
  });

  it("set the environment up when it is not provisioned, following its progress", async () => {
    const provision = deferred<null>();
    bridge.reply("get_provision_status", { state: "not_provisioned" });
    bridge.on("start_provision", () => provision.promise);
    start();
    await screen.findByText("Setting up Quibex");
    expect(bridge.argsOf("start_provision")).toEqual([{ force: false }]);
    act(() =>
      bridge.emit("provision:progress", {
        step: "creating_env",
        message: "Creating the Python environment…",
        pct: 0.3,
      }),
    );
    expect(screen.getByText("Creating the Python environment…")).toBeTruthy();
    await act(async () => provision.resolve(null));
    await screen.findByTestId("drop-zone");
  });

  it("always re-provision from Retry, even when the environment reports ready", async () => {
    bridge.fail("get_provision_status", "Cannot read state");
    start();
    await screen.findByText("Cannot read state");
    bridge.reply("get_provision_status", { state: "ready" });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await screen.findByTestId("drop-zone");
    expect(bridge.argsOf("start_provision")).toEqual([{ force: true }]);
  });

  it("show Retry when provisioning fails", async () => {
    bridge.reply("get_provision_status", { state: "not_provisioned" });
    bridge.fail("start_provision", "Could not download uv.\n\nDetail: timeout");
    start();
    const text = await screen.findByText(/Could not download uv\./);
    expect(text.textContent).toBe("Could not download uv.\n\nDetail: timeout");
    // The label of the detail is the page's own; the detail stays as the system wrote it.
    act(() => void setLocale("zh-CN"));
    expect(text.textContent).toBe("Could not download uv.\n\n详细信息：timeout");
    act(() => void setLocale("en"));
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Restart" })).toBeNull();
  });

  it("restart an unforced check after a failed health check", async () => {
    bridge.fail("run_health_check", "Sidecar exited unexpectedly. Restart the app.");
    start();
    await screen.findByText("Sidecar exited unexpectedly. Restart the app.");
    expect(screen.queryByRole("button", { name: "Repair" })).toBeNull();
    bridge.reply("run_health_check", healthyReport);
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await screen.findByTestId("drop-zone");
    expect(bridge.argsOf("start_provision")).toEqual([]);
    expect(bridge.commands().filter((c) => c === "get_provision_status")).toHaveLength(2);
  });

  it("offer the repair when the Python environment is missing", async () => {
    bridge.fail("run_health_check", "Python environment not found. Click Repair to reinstall.");
    start();
    await screen.findByText("Python environment not found. Click Repair to reinstall.");
    expect(screen.getByRole("button", { name: "Restart" })).toBeTruthy();
    bridge.reply("run_health_check", healthyReport);
    fireEvent.click(screen.getByRole("button", { name: "Repair" }));
    await screen.findByTestId("drop-zone");
    expect(bridge.argsOf("start_provision")).toEqual([{ force: true }]);
  });

  it("show the footer's Repair only when something is missing, and it forces provisioning", async () => {
    bridge.reply("run_health_check", { ...healthyReport, extras: { pdf: true, docx: false } });
    start();
    await screen.findByText("Partial");
    expect(screen.getByText("Issues found")).toBeTruthy();
    expect(screen.getByTitle("Word documents: missing")).toBeTruthy();
    expect(screen.getByTitle("PDF: ok")).toBeTruthy();
    act(() => void setLocale("zh-CN"));
    expect(screen.getByTitle("Word 文档: 缺失")).toBeTruthy();
    expect(screen.getByTitle("PDF: 正常")).toBeTruthy();
    act(() => void setLocale("en"));
    fireEvent.click(screen.getByRole("button", { name: "Repair" }));
    await waitFor(() => expect(bridge.argsOf("start_provision")).toEqual([{ force: true }]));
  });

  it("re-render every visible text when the language changes", async () => {
    start();
    await screen.findByText("Ready");
    expect(screen.getByRole("button", { name: /Diagnostics/ })).toBeTruthy();
    act(() => void setLocale("zh-CN"));
    expect(screen.getByText("就绪")).toBeTruthy();
    expect(screen.getByRole("button", { name: /设置/ })).toBeTruthy();
    expect(screen.getByText("依赖状态")).toBeTruthy();
    expect(screen.queryByText("Ready")).toBeNull();
  });

  it("open and close the settings view from the header and reach the about view", async () => {
    start();
    const button = await screen.findByRole("button", { name: /Diagnostics/ });
    fireEvent.click(button);
    expect(button.getAttribute("aria-pressed")).toBe("true");
    expect(screen.queryByText("Dependency health")).toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: /About, privacy & licenses/ }));
    await screen.findByRole("heading", { name: "About Quibex" });
    fireEvent.click(screen.getByRole("button", { name: /Back/ }));
    fireEvent.click(screen.getByRole("button", { name: /Diagnostics/ }));
    expect(screen.getByText("Dependency health")).toBeTruthy();
  });
});
