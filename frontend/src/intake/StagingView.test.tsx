import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DRAG_DROP, type AppConfig, type ConvertResponse } from "../bridge";
import { setLocale } from "../i18n";
import { deferred, type FakeBridge } from "../testing/fakeBridge";
import { appConfig, fileInfo, readyBridge } from "../testing/fixtures";
import { renderApp, resetToAcceptedPage } from "../testing/page";

const SIZES: Record<string, number> = {
  "/in/report.pdf": 0,
  "/in/README": 2048,
  "/in/scan.PNG": 5 * 1024 * 1024,
  "/in/talk.mp3": 700,
};

// Each case drives the whole page; a loaded machine can make one slow to start.
vi.setConfig({ testTimeout: 20_000 });

let bridge: FakeBridge;

async function startApp(config: Partial<AppConfig> = {}) {
  bridge = readyBridge(appConfig(config))
    .on("list_files", ({ paths }) =>
      paths.flatMap((p) => (p === "/in" ? Object.keys(SIZES) : p.startsWith("/in/") ? [p] : [])),
    )
    .on("stat_files", ({ paths }) => paths.map((p) => fileInfo(p, SIZES[p])))
    .install();
  renderApp();
  await screen.findByTestId("drop-zone");
}

async function drop(...paths: string[]) {
  await act(async () => bridge.emit(DRAG_DROP, { paths, position: { x: 1, y: 1 } }));
}

const lastSaved = () => bridge.argsOf("set_config").at(-1)?.config;

beforeEach(resetToAcceptedPage);

afterEach(() => {
  cleanup();
  bridge.uninstall();
});

describe("staging view", () => {
  it("stages a dropped folder with its pre-flight figures and output set-up", async () => {
    await startApp({ naming_template: "{stem}-{ext}", naming_case: "lower" });
    await drop("/in");
    await screen.findByRole("heading", { name: "4 files ready" });
    const chips = within(screen.getByTestId("staged-files")).getAllByRole("listitem");
    expect(chips.map((c) => c.textContent)).toEqual([
      "PDFreport.pdf0 B×",
      "FILEREADME2.0 KB×",
      "PNGscan.PNG5.0 MB×",
      "MP3talk.mp3700 B×",
    ]);
    expect(within(chips[1]).getByText("README").title).toBe("/in/README");
    const addMore = document.querySelector(".add-more")!;
    expect(addMore.textContent).toBe(
      "Add more — drop files anywhere, or Choose files… Choose folder…",
    );
    act(() => void setLocale("zh-CN"));
    expect(chips[1].textContent).toBe("文件README2.0 KB×");
    // Chinese sets no space before its links, and joins the two with its "or".
    expect(addMore.textContent).toBe("继续添加：拖放到任意位置，也可以选择文件…或选择文件夹…");
    act(() => void setLocale("en"));
    const figures = [...document.querySelectorAll(".workflow-panel .figures div")].map((d) => [
      d.querySelector("dt")?.textContent,
      d.querySelector("dd")?.textContent,
    ]);
    expect(figures).toEqual([
      ["Files", "4"],
      ["Total size", "5.0 MB"],
      ["OCR items", "1"],
      ["Audio items", "1"],
    ]);
    screen.getByText(/^2 files need OCR or transcription/);
    expect(screen.getByTestId("data-route").textContent).toBe("Local only");
    expect(screen.getByTestId("named").textContent).toBe("report-pdf.md");
    screen.getByRole("group", { name: "Output location rule" });
    expect(screen.queryByTestId("drop-zone")).toBeNull();

    // Removing files one by one: one file left has no output or clean-up section.
    for (const name of ["report.pdf", "README", "scan.PNG"]) {
      fireEvent.click(screen.getByRole("button", { name: `Remove ${name}` }));
    }
    screen.getByRole("heading", { name: "1 file ready" });
    screen.getByText(/^1 file needs OCR or transcription/);
    expect(screen.queryByRole("group", { name: "Output location rule" })).toBeNull();
    expect(screen.queryByRole("group", { name: "Cleanup method" })).toBeNull();
    expect(screen.getByText("1 KB")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Clear all" }));
    await screen.findByTestId("drop-zone");
  });

  it("offers AI clean-up only with a language model, and names the output folder rule", async () => {
    await startApp();
    await drop("/in/report.pdf", "/in/README");
    const methods = await screen.findByRole("group", { name: "Cleanup method" });
    const ai = within(methods).getByRole("button", { name: "AI" }) as HTMLButtonElement;
    expect(ai.disabled).toBe(true);
    expect(ai.title).toBe("Switch to Local or API mode to enable AI cleanup");
    expect(within(methods.parentElement!).getByText("New")).toBeTruthy();

    fireEvent.click(within(methods).getByRole("button", { name: "Rule-based" }));
    expect(lastSaved()?.cleanup_seen).toBe(true);
    expect(screen.getAllByRole("checkbox").map((c) => (c as HTMLInputElement).checked)).toEqual([
      true,
      true,
      true,
      true,
      true,
    ]);

    const rules = screen.getByRole("group", { name: "Output location rule" });
    expect(screen.queryByText("No folder chosen")).toBeNull();
    fireEvent.click(within(rules).getByRole("button", { name: "Mirror folders" }));
    screen.getByText("No folder chosen");
    screen.getByText("Sub-folders of the dropped folder are recreated under this root.");
    bridge.dialogReply = "/out/root";
    const folderRow = document.querySelector<HTMLElement>(".folder-row")!;
    await act(async () => {
      fireEvent.click(within(folderRow).getByRole("button", { name: "Choose folder…" }));
    });
    within(folderRow).getByText("/out/root");
    within(folderRow).getByRole("button", { name: "Change…" });
    expect(bridge.dialogs.at(-1)).toEqual({ directory: true, multiple: false });
  });

  it("asks before sending content to a cloud model, until confirmed", async () => {
    await startApp({ llm_mode: "api", llm_conversion: true });
    await drop("/in/README");
    expect((await screen.findByTestId("data-route")).textContent).toBe("Cloud AI enabled");
    const convert = screen.getByRole("button", { name: "Convert to AI-Ready Markdown" });

    fireEvent.click(convert);
    const dialog = screen.getByRole("dialog", { name: "Send document content to cloud AI?" });
    within(dialog).getByText(/may send this document’s text or images/);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.commands()).not.toContain("convert_file");

    const reply = deferred<ConvertResponse>();
    bridge.on("convert_file", () => reply.promise);
    fireEvent.click(convert);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Allow & continue" }));
    });
    expect(bridge.argsOf("convert_file")).toEqual([{ path: "/in/README" }]);
    reply.resolve({ ok: false, result: null, error: null });
  });

  it("saves the output purpose and the recipe, normalised as it is typed", async () => {
    await startApp();
    await drop("/in/README");
    const rag = await screen.findByRole("button", { name: /^AI \/ RAG/ });
    expect(screen.queryByTestId("rag-recipe")).toBeNull();
    await act(async () => {
      fireEvent.click(rag);
    });
    expect(lastSaved()?.output_profile).toBe("rag");
    const recipe = screen.getByTestId("rag-recipe");
    const [size, overlap] = within(recipe).getAllByRole("spinbutton") as HTMLInputElement[];
    const manifest = within(recipe).getByRole("checkbox") as HTMLInputElement;
    expect([manifest.checked, manifest.disabled]).toEqual([true, true]);

    const saved = () => {
      const c = lastSaved()!;
      return [c.rag_chunk_size, c.rag_chunk_overlap, c.rag_chunk_strategy];
    };
    const steps: [HTMLInputElement, string, (number | string)[]][] = [
      [overlap, "500", [1200, 500, "balanced"]],
      [size, "800", [800, 400, "balanced"]],
      [overlap, "900", [800, 400, "balanced"]],
      [size, "3000", [3000, 400, "balanced"]],
      [overlap, "900", [3000, 600, "balanced"]],
      [size, "", [400, 200, "balanced"]],
      [size, "1234.6", [1235, 200, "balanced"]],
      [size, "99999", [4000, 200, "balanced"]],
      [overlap, "-40", [4000, 0, "balanced"]],
    ];
    for (const [field, value, expected] of steps) {
      await act(async () => void fireEvent.change(field, { target: { value } }));
      expect(saved()).toEqual(expected);
      expect(field.value).toBe(String(expected[field === size ? 0 : 1]));
    }
    expect(overlap.max).toBe("600");
    await act(async () => {
      fireEvent.click(within(recipe).getByRole("button", { name: "By headings" }));
    });
    expect(saved()).toEqual([4000, 0, "headings"]);
  });
});

describe("converting view", () => {
  it("shows the stage and sends one cancellation however often Cancel is pressed", async () => {
    await startApp();
    const reply = deferred<ConvertResponse>();
    bridge.on("convert_file", () => reply.promise).reply("cancel_conversion", null);
    await drop("/in/report.pdf");
    fireEvent.click(screen.getByRole("button", { name: "Convert to AI-Ready Markdown" }));
    await screen.findByText("Checking file…");
    screen.getByRole("progressbar", { name: "Conversion in progress" });

    const stages: [Record<string, unknown>, string][] = [
      [{ type: "progress", id: "1", stage: "ocr-page" }, "Reading scanned pages…"],
      [{ type: "result", id: "1", stage: "formatting" }, "Reading scanned pages…"],
      [{ type: "progress", id: "1", stage: "mystery" }, "convert.mystery"],
      [{ type: "progress", id: "1", frac: 0.5 }, "Converting…"],
    ];
    for (const [payload, shown] of stages) {
      act(() => bridge.emit("convert:progress", payload));
      screen.getByText(shown);
    }

    const cancel = screen.getByRole("button", { name: "Cancel conversion" }) as HTMLButtonElement;
    expect(cancel.textContent).toBe("Cancel");
    fireEvent.click(cancel);
    fireEvent.click(cancel);
    expect(cancel.textContent).toBe("Cancelling…");
    expect(cancel.disabled).toBe(true);
    await act(async () => {
      reply.resolve({
        ok: false,
        result: null,
        error: { code: "CANCELLED", title: "Cancelled", detail: "", suggested_action: "" },
      });
    });
    expect(bridge.commands().filter((c) => c === "cancel_conversion")).toHaveLength(1);
    await screen.findByTestId("drop-zone");
    expect(screen.getByTestId("cancelled-notice").getAttribute("aria-hidden")).toBe("false");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("ends on the drop zone with the error card when the conversion fails", async () => {
    await startApp();
    bridge.reply("convert_file", { ok: false, result: null, error: null });
    await drop("/in/report.pdf");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Convert to AI-Ready Markdown" }));
    });
    const card = await screen.findByRole("alert");
    expect(card.textContent).toContain("Unknown error");
    fireEvent.click(within(card).getByRole("button", { name: "Dismiss error" }));
    expect(screen.queryByRole("alert")).toBeNull();
    screen.getByRole("button", { name: "Drop files or a folder, or click to browse" });
  });
});
