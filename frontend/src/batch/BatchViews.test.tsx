import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BatchItem } from "../bridge";
import { setLocale } from "../i18n";
import { PageStore, type BatchPhase, type BatchRow } from "../shell/pageState";
import { createShell, type Shell } from "../shell/shell";
import { mainView } from "../shell/viewRules";
import { testShellEnvironment } from "../testing/environment";
import { FakeBridge } from "../testing/fakeBridge";
import { appConfig, batchItem, readyBridge } from "../testing/fixtures";
import { BatchProgressView, BatchSummaryView, DocumentViewer } from "./BatchViews";
import { COPY_LABEL_MS } from "./useCopy";

let bridge: FakeBridge;
let store: PageStore;
let shell: Shell;
let clipboard: string[];
let clipboardFails: boolean;

/** The batch part of the page root: the view the shell's rules pick for the page state. */
function Batch() {
  const page = useSyncExternalStore(store.subscribe, store.get);
  const view = mainView(page);
  if (view === "document") return <DocumentViewer page={page} shell={shell} />;
  if (view === "batch-summary") return <BatchSummaryView page={page} shell={shell} />;
  if (view === "batch-progress") return <BatchProgressView page={page} shell={shell} />;
  return <p>{view}</p>;
}

const failure = { code: "E", title: "Unreadable file", detail: "Bad zip", suggested_action: "" };

function row(n: number, patch: Partial<BatchItem> = {}, frac: number | null = null): BatchRow {
  return { ...batchItem(n, patch), frac };
}

function show(rows: BatchRow[], phase: BatchPhase, cleanupApplied = false) {
  store.update({ batchRows: rows, batchPhase: phase, cleanupApplied });
  return render(<Batch />);
}

beforeEach(() => {
  setLocale("en");
  bridge = readyBridge().install();
  store = new PageStore();
  store.update({ status: "ready", settings: appConfig() });
  shell = createShell(store, testShellEnvironment());
  clipboard = [];
  clipboardFails = false;
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: async (text: string) => {
        if (clipboardFails) throw new Error("denied");
        clipboard.push(text);
      },
    },
  });
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

describe("batch progress view", () => {
  it("shows each row's state, the counts and the overall fraction", () => {
    show(
      [
        row(1, { status: "done", output_path: "/o/f1.md" }, 1),
        row(2, { status: "running" }, 0.4),
        row(3, { status: "running" }),
        row(4, { status: "failed", error: failure }),
        row(5, { status: "cancelled" }),
        { path: "/in/f6.txt", filename: "f6.txt", status: "pending", frac: null },
        row(7, { status: "failed" }),
      ],
      "running",
    );
    expect(screen.getByRole("heading", { name: "Converting 7 files" })).toBeTruthy();
    expect(screen.getByText("1 done · 2 failed")).toBeTruthy();
    const overall = screen.getByRole("progressbar", { name: "Overall batch progress" });
    expect(overall.getAttribute("aria-valuenow")).toBe("57");
    const queue = screen.getByRole("list", { name: "Conversion queue" });
    const entries = within(queue).getAllByRole("listitem");
    expect(entries.map((e) => e.getAttribute("data-status"))).toEqual([
      "done",
      "running",
      "running",
      "failed",
      "cancelled",
      "pending",
      "failed",
    ]);
    expect(within(entries[1]).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("40");
    const indeterminate = within(entries[2]).getByRole("progressbar", { name: "Converting…" });
    expect(indeterminate.getAttribute("aria-valuenow")).toBeNull();
    expect(entries[3].querySelector(".batch-detail")!.textContent).toBe(
      "Unreadable file — Bad zip",
    );
    expect(within(entries[4]).getByText("Cancelled")).toBeTruthy();
    expect(within(entries[5]).getByText("Pending")).toBeTruthy();
    expect(within(entries[6]).getByText("failed")).toBeTruthy();
    expect(entries.map((e) => within(e).queryByRole("button", { name: "View" }) !== null)).toEqual([
      true,
      false,
      false,
      false,
      false,
      false,
      false,
    ]);
  });

  it("says Converting 1 file, and disables Cancel while cancelling", async () => {
    bridge.reply("cancel_batch", null);
    show([row(1, { status: "running" })], "running");
    expect(screen.getByRole("heading", { name: "Converting 1 file" })).toBeTruthy();
    const cancel = screen.getByRole("button", { name: "Cancel batch" });
    expect(cancel.textContent).toBe("Cancel");
    await act(async () => fireEvent.click(cancel));
    const cancelling = screen.getByRole("button", { name: "Cancelling…" });
    expect(cancelling.textContent).toBe("Cancelling…");
    expect((cancelling as HTMLButtonElement).disabled).toBe(true);
    expect(bridge.commands()).toEqual(["cancel_batch"]);
  });
});

describe("batch summary view", () => {
  const finished = () => [
    row(1, { status: "done", output_path: "/o/f1.md" }, 1),
    row(2, { status: "done", output_path: "/o/f2.md", warnings: ["no text", "empty"] }, 1),
    row(3, { status: "failed", error: failure }),
    row(4, { status: "failed" }),
    row(5, { status: "cancelled" }),
  ];

  it("shows the stats, each result's detail and the actions", () => {
    show(finished(), "done", true);
    const stats = document.querySelector(".batch-stats")!;
    expect(stats.textContent).toBe("2 converted · 2 failed · 1 Cancelled · 1 with notices");
    expect(screen.getByText("Cleanup applied to every converted file.")).toBeTruthy();
    const results = screen.getByRole("list", { name: "Conversion results" });
    const entries = within(results).getAllByRole("listitem");
    // The end-to-end tests find a row, and its View button, by these.
    expect(entries.map((e) => [e.dataset.status, e.dataset.path])).toEqual([
      ["done", "/in/f1.txt"],
      ["done", "/in/f2.txt"],
      ["failed", "/in/f3.txt"],
      ["failed", "/in/f4.txt"],
      ["cancelled", "/in/f5.txt"],
    ]);
    expect(within(entries[0]).getByText("→ /o/f1.md")).toBeTruthy();
    expect(within(entries[1]).getByText("⚠ no text · empty")).toBeTruthy();
    expect(entries[2].querySelector(".batch-detail")!.textContent).toBe(
      "Unreadable file — Bad zip",
    );
    expect(within(entries[4]).getByText("Cancelled")).toBeTruthy();
    expect(entries.map((e) => e.querySelector(".batch-dot")!.className.split(" ").at(-1))).toEqual([
      "tone-ok",
      "tone-warn",
      "tone-bad",
      "tone-bad",
      "tone-muted",
    ]);
    expect(screen.getByRole("button", { name: "Retry failed (2)" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open folder" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "New conversion" })).toBeTruthy();
  });

  it("holds each count inside its Chinese phrase, in bold", () => {
    setLocale("zh-CN");
    show(finished(), "done");
    const stats = document.querySelector(".batch-stats")!;
    expect(stats.textContent).toBe("已转换 2 个 · 失败 2 个 · 已取消 1 个 · 有提示 1 个");
    expect([...stats.querySelectorAll("strong")].map((s) => s.textContent)).toEqual([
      "2",
      "2",
      "1",
      "1",
    ]);
    expect(screen.getByRole("button", { name: "重试失败项（2）" })).toBeTruthy();
  });

  // Code, native title and detail; the line in Chinese. English shows "title — detail" as sent.
  const failures: [string, string, string, string][] = [
    ["FILE_NOT_FOUND", "File not found", "'a.txt' does not exist.", "找不到文件"],
    [
      "UNSUPPORTED_FORMAT",
      "Format not supported",
      "'.xyz' files can't be converted.",
      "不支持的文件格式",
    ],
    [
      "UNSUPPORTED_FORMAT",
      "Unsupported format",
      "The converter cannot read .pdf files.",
      "不支持的文件格式",
    ],
    ["FILE_TOO_LARGE", "File too large", "120.0 MB — limit is 100 MB.", "文件过大"],
    ["CONVERSION_FAILED", "Conversion failed", "'utf-8' codec can't decode byte 0xff", "转换失败"],
    ["CANCELLED", "Cancelled", "The conversion was cancelled.", "已取消"],
    ["UNKNOWN_METHOD", "Unknown method", "Unknown method 'x'.", "不支持的请求"],
    ["INTERNAL_ERROR", "Conversion failed", "Internal error: task ended", "转换失败"],
    ["INTERNAL_ERROR", "Sidecar unavailable", "Python not found", "转换进程不可用"],
    ["INTERNAL_ERROR", "Could not write output file", "Is a directory", "无法写入输出文件"],
    ["INTERNAL_ERROR", "Something else", "Odd", "内部错误"],
    ["INTERNAL_ERROR", "toString", "Odd", "内部错误"],
    // A code the page does not know keeps the native title.
    ["E_NEW", "Unreadable file", "Bad zip", "Unreadable file"],
    ["constructor", "Odd code", "Odd", "Odd code"],
  ];
  const failedRows = () =>
    failures.map(([code, title, detail], i) =>
      row(i + 1, { status: "failed", error: { code, title, detail, suggested_action: "" } }),
    );
  const lines = (phase: BatchPhase) => {
    const list = screen.getByRole("list", {
      name: phase === "running" ? "转换队列" : "转换结果",
    });
    return within(list)
      .getAllByRole("listitem")
      .map((li) => li.querySelector(".batch-detail")!.textContent);
  };

  it.each(["running", "done"] as const)(
    "titles each failure by its code in Chinese, the native detail after the label (%s)",
    (phase) => {
      setLocale("zh-CN");
      show(failedRows(), phase);
      expect(lines(phase)).toEqual(
        failures.map(([, , detail, title]) => `${title}。详细信息：${detail}`),
      );
      // Only the native detail is the system's text.
      expect([...document.querySelectorAll(".failure-detail")].map((e) => e.textContent)).toEqual(
        failures.map(([, , detail]) => detail),
      );
    },
  );

  it("shows each failure's native title and detail in English", () => {
    const { rerender } = show(failedRows(), "done");
    const results = screen.getByRole("list", { name: "Conversion results" });
    expect(
      within(results)
        .getAllByRole("listitem")
        .map((li) => li.querySelector(".batch-detail")!.textContent),
    ).toEqual(failures.map(([, title, detail]) => `${title} — ${detail}`));
    // An empty detail: English as ever; Chinese leaves out the empty label.
    const empty = {
      code: "FILE_NOT_FOUND",
      title: "File not found",
      detail: "",
      suggested_action: "",
    };
    store.update({ batchRows: [row(1, { status: "failed", error: empty })] });
    rerender(<Batch />);
    expect(document.querySelector(".batch-detail")!.textContent).toBe("File not found — ");
    act(() => void setLocale("zh-CN"));
    expect(document.querySelector(".batch-detail")!.textContent).toBe("找不到文件");
  });

  it("offers neither retry nor folder when nothing failed or converted", () => {
    show([row(1, { status: "cancelled" })], "cancelled", true);
    expect(document.querySelector(".batch-stats")!.textContent).toBe("1 Cancelled");
    expect(screen.queryByText("Cleanup applied to every converted file.")).toBeNull();
    expect(screen.queryByRole("button", { name: /Retry failed/ })).toBeNull();
    expect(screen.queryByRole("button", { name: "Copy failures" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Open folder" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "New conversion" }));
    expect(screen.getByText("idle")).toBeTruthy();
  });

  it("copies the failures and reads Copied! for 1.8 seconds; a failed write changes nothing", async () => {
    vi.useFakeTimers();
    show(finished(), "done");
    const copy = screen.getByRole("button", { name: "Copy failures" });
    await act(async () => fireEvent.click(copy));
    expect(clipboard).toEqual(["f3.txt: Bad zip\nf4.txt: unknown error"]);
    expect(copy.textContent).toBe("Copied!");
    act(() => vi.advanceTimersByTime(COPY_LABEL_MS - 1));
    expect(copy.textContent).toBe("Copied!");
    act(() => vi.advanceTimersByTime(1));
    expect(copy.textContent).toBe("Copy failures");
    clipboardFails = true;
    await act(async () => fireEvent.click(copy));
    expect(copy.textContent).toBe("Copy failures");
  });
});

describe("document viewer", () => {
  it("opens over the summary on Preview every time, copies, and goes back", async () => {
    vi.useFakeTimers();
    bridge.on("read_text_file", () => "# Title\n\n[site](https://example.org)\n");
    show([row(1, { status: "done", output_path: "/o/f1.md" }, 1)], "done");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "View" })));
    const body = screen.getByRole("region", { name: "Document" });
    expect(within(body).getByRole("heading", { name: "Title" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "f1.txt" }).getAttribute("title")).toBe("f1.txt");

    const link = within(body).getByRole("link", { name: "site" });
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Source" }));
    expect(
      within(screen.getByRole("region", { name: "Document" })).getByText(/^# Title/),
    ).toBeTruthy();

    const copy = screen.getByTitle("Copy the Markdown");
    await act(async () => fireEvent.click(copy));
    expect(clipboard).toEqual(["# Title\n\n[site](https://example.org)\n"]);
    expect(copy.textContent).toBe("Copied!");
    clipboardFails = true;
    await act(async () => fireEvent.click(copy));
    expect(copy.textContent).toBe("Failed");
    act(() => vi.advanceTimersByTime(COPY_LABEL_MS));
    expect(copy.textContent).toBe("Copy");

    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByRole("list", { name: "Conversion results" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "View" })));
    expect(screen.getByRole("button", { name: "Preview" }).getAttribute("aria-pressed")).toBe(
      "true",
    );
  });
});
