import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ProvisionProgress } from "../bridge";
import { setLocale } from "../i18n";
import { formatSize, formatSpeed, setupFigures, stepIndex } from "./format";
import { ProvisioningView } from "./ProvisioningView";

describe("sizes and speeds", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1535, "1 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [1_572_864, "1.5 MB"],
    [1_625_293, "1.6 MB"],
    [1_073_741_823, "1024.0 MB"],
    [3_221_225_472, "3.00 GB"],
    [1_084_479_242, "1.01 GB"], // 1.01000000... GB
  ])("%d bytes show as %s", (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });

  it.each([
    [0, ""],
    [-5, ""],
    [null, ""],
    [512, "1 KB/s"],
    [500, "0 KB/s"],
    [655_360, "640 KB/s"],
    [1_048_576, "1.0 MB/s"],
    [2_097_152, "2.0 MB/s"],
    [2_569_011.2, "2.5 MB/s"],
  ])("%d bytes per second show as %j", (speed, expected) => {
    expect(formatSpeed(speed)).toBe(expected);
  });

  it.each([
    ["downloading_uv", 0],
    ["creating_env", 1],
    ["installing_packages", 2],
    ["done", 3],
    ["", 0],
    ["rebooting", 0],
  ])("step %j is index %d", (step, expected) => {
    expect(stepIndex(step)).toBe(expected);
  });

  it("figures follow the download, not pct", () => {
    const progress = (detail: ProvisionProgress["detail"], pct = 0.4): ProvisionProgress => ({
      step: "downloading_uv",
      message: "Downloading uv…",
      pct,
      detail,
    });
    expect(setupFigures(progress({ label: "uv", received: 512, total: 2048, speed: 0 }))).toEqual({
      done: false,
      fraction: 0.25,
      sizeText: "512 B / 2 KB",
      speedText: "",
    });
    expect(setupFigures(progress({ label: "uv", received: 4096, total: 2048, speed: 1 }))).toEqual(
      expect.objectContaining({ fraction: 1 }),
    );
    expect(setupFigures(progress({ label: "uv", received: 3072, speed: 2048 }))).toEqual({
      done: false,
      fraction: null,
      sizeText: "3 KB",
      speedText: "2 KB/s",
    });
    expect(setupFigures(progress({ label: "uv", received: 10, total: 0, speed: 0 }))).toEqual(
      expect.objectContaining({ fraction: null, sizeText: "10 B" }),
    );
    expect(setupFigures(progress(undefined, 1)).done).toBe(true);
  });
});

describe("provisioning view", () => {
  beforeEach(() => void setLocale("en"));
  afterEach(cleanup);

  const states = () =>
    [...document.querySelectorAll<HTMLElement>(".step")].map((s) => s.dataset.state);

  it("shows the download with its bar, figures and the active first step", () => {
    render(
      <ProvisioningView
        progress={{
          step: "downloading_uv",
          message: "Downloading uv…",
          pct: 0.1,
          detail: { label: "uv 0.5.11", received: 1_572_864, total: 3_145_728, speed: 2_097_152 },
        }}
      />,
    );
    expect(states()).toEqual(["active", "pending", "pending"]);
    expect(screen.getByText("uv 0.5.11")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");
    expect(screen.getByTestId("setup-figures").textContent).toBe("1.5 MB / 3.0 MB50%↓ 2.0 MB/s");
    expect(screen.queryByText("markitdown")).toBeNull();
  });

  it("drops figures and percentage for an unknown, idle download", () => {
    render(
      <ProvisioningView
        progress={{
          step: "creating_env",
          message: "Creating environment…",
          pct: 0.3,
          detail: { label: "Python 3.12", received: 0, speed: 0 },
        }}
      />,
    );
    expect(states()).toEqual(["complete", "active", "pending"]);
    const bar = screen.getByRole("progressbar", { name: "Creating environment…" });
    expect(bar.getAttribute("aria-valuenow")).toBeNull();
    expect(screen.queryByTestId("setup-figures")).toBeNull();
  });

  it("lists the packages only while they install", () => {
    const { rerender } = render(
      <ProvisioningView
        progress={{ step: "installing_packages", message: "Installing…", pct: 0.6 }}
      />,
    );
    expect(screen.getByText("markitdown")).toBeTruthy();
    expect(screen.getByText("PDF · Word · PowerPoint · Excel")).toBeTruthy();
    expect(screen.getByText("AI cleanup client")).toBeTruthy();
    rerender(
      <ProvisioningView
        progress={{ step: "installing_packages", message: "Installing…", pct: 1 }}
      />,
    );
    // pct 1 is done: every step complete, no bar, figures or package list.
    expect(states()).toEqual(["complete", "complete", "complete"]);
    expect(screen.getByText("Setup complete.")).toBeTruthy();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.queryByText("markitdown")).toBeNull();
  });

  it("puts an unknown step on the first step and follows the language", () => {
    render(<ProvisioningView progress={{ step: "mystery", message: "Working…", pct: 0.2 }} />);
    expect(states()).toEqual(["active", "pending", "pending"]);
    expect(screen.getByText("Setup tools")).toBeTruthy();
    act(() => void setLocale("zh-CN"));
    expect(screen.getByText("初始化工具")).toBeTruthy();
    expect(screen.getByText("Python 3.12")).toBeTruthy();
  });

  it.each([
    ["downloading_uv", "Setup tools ready.", "正在下载初始化工具…"],
    ["creating_env", "Python environment ready.", "正在配置 Python 3.12 环境…"],
    ["installing_packages", "Resolving packages…", "正在安装软件包，大约需要一分钟…"],
    ["mystery", "Working on it…", "Working on it…"],
    ["", "正在准备…", "正在准备…"],
  ])(
    "heads the step %j with its own text in Chinese, the native one in English",
    (step, message, zh) => {
      const { rerender } = render(<ProvisioningView progress={{ step, message, pct: 0.3 }} />);
      expect(document.querySelector(".setup-message")?.textContent).toBe(message);
      act(() => void setLocale("zh-CN"));
      rerender(<ProvisioningView progress={{ step, message, pct: 0.3 }} />);
      expect(document.querySelector(".setup-message")?.textContent).toBe(zh);
    },
  );
});
