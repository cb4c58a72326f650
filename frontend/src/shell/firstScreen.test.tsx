// The first screen must not need the later views: every one of their modules, and the Markdown
// renderer and sanitiser only they use, fails to load here. The page still starts to the drop
// zone, and a view whose chunk cannot load shows the error boundary instead of a blank page.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { testShellEnvironment } from "../testing/environment";
import type { FakeBridge } from "../testing/fakeBridge";
import { readyBridge } from "../testing/fixtures";
import { resetToAcceptedPage } from "../testing/page";
import { App, startPage } from "./App";
import { ErrorBoundary } from "./ErrorBoundary";

const { unreachable } = vi.hoisted(() => ({
  unreachable: (name: string) => () => {
    throw new Error(`${name} did not load`);
  },
}));
vi.mock("../result/ResultView", unreachable("ResultView"));
vi.mock("../batch/BatchViews", unreachable("BatchViews"));
vi.mock("../settings/SettingsView", unreachable("SettingsView"));
vi.mock("../about/AboutView", unreachable("AboutView"));
vi.mock("../intake/StagingView", unreachable("StagingView"));
vi.mock("../intake/ConvertingView", unreachable("ConvertingView"));
vi.mock("../setup/ProvisioningView", unreachable("ProvisioningView"));
vi.mock("marked", unreachable("marked"));
vi.mock("dompurify", unreachable("dompurify"));

let bridge: FakeBridge;

beforeEach(() => {
  resetToAcceptedPage();
  bridge = readyBridge().install();
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe("the first screen", () => {
  it("shows the drop zone without the later views, and a view that cannot load shows its fault", async () => {
    render(
      <ErrorBoundary>
        <App started={startPage(testShellEnvironment())} />
      </ErrorBoundary>,
    );
    await screen.findByTestId("drop-zone");
    // The views after a drop are fetched once the drop zone shows; their failure stays silent.
    await act(async () => {});
    expect(screen.getByTestId("drop-zone")).toBeTruthy();

    vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByRole("button", { name: /Diagnostics/ }));
    const alert = await screen.findByRole("alert");
    // The message is the test runner's wrapping of the module's fault; any message will do.
    expect(within(alert).getByText("500")).toBeTruthy();
    expect(alert.querySelector("p")?.textContent).not.toBe("");
    expect(screen.queryByTestId("drop-zone")).toBeNull();
  });
});
