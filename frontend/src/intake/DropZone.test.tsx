import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DRAG_DROP, DRAG_ENTER, DRAG_LEAVE, type IpcError } from "../bridge";
import { setLocale } from "../i18n";
import { FakeBridge } from "../testing/fakeBridge";
import { DropZone } from "./DropZone";
import { SUPPORTED_EXTENSIONS } from "./intake";

const at = { x: 5, y: 5 };

describe("DropZone", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    setLocale("en");
    bridge = new FakeBridge().install();
  });
  afterEach(() => {
    cleanup();
    bridge.uninstall();
  });

  it("follows drag enter, leave and drop, and releases its subscriptions", async () => {
    const received: string[][] = [];
    const { unmount } = render(<DropZone onPaths={(p) => received.push(p)} />);
    await act(async () => {});
    expect(bridge.listenedEvents().sort()).toEqual([DRAG_DROP, DRAG_ENTER, DRAG_LEAVE].sort());
    const zone = screen.getByTestId("drop-zone");

    act(() => bridge.emit(DRAG_ENTER, { paths: ["/tmp/a.txt"], position: { x: 1, y: 2 } }));
    expect(zone.dataset.state).toBe("drag-hover");
    act(() => bridge.emit(DRAG_LEAVE, null));
    expect(zone.dataset.state).toBe("idle");

    act(() => bridge.emit(DRAG_ENTER, { paths: [], position: at }));
    act(() => bridge.emit(DRAG_DROP, { paths: ["/tmp/a b.pdf", "/tmp/c.docx"], position: at }));
    expect(zone.dataset.state).toBe("idle");
    expect(received).toEqual([["/tmp/a b.pdf", "/tmp/c.docx"]]);

    // A drop with no paths leaves the list alone.
    act(() => bridge.emit(DRAG_DROP, { paths: [], position: at }));
    act(() => bridge.emit(DRAG_DROP, null as never));
    expect(received).toHaveLength(1);

    unmount();
    await act(async () => {});
    expect(bridge.listenedEvents()).toEqual([]);
    expect(bridge.callbackCount).toBe(0);
  });

  it("releases a subscription that completes after the zone is gone", async () => {
    const { unmount } = render(<DropZone onPaths={() => {}} />);
    unmount();
    await act(async () => {});
    expect(bridge.listenedEvents()).toEqual([]);
    expect(bridge.callbackCount).toBe(0);
  });

  it("opens the file dialog on click, Enter and Space with the supported files first", async () => {
    const received: string[][] = [];
    render(<DropZone onPaths={(p) => received.push(p)} />);
    const zone = screen.getByRole("button", { name: "Drop files or a folder, or click to browse" });
    expect(zone.title).toBe(
      "Drop one file, several files, or a folder here — or click to pick files",
    );
    const hint = zone.querySelector(".drop-hint")!;
    expect(hint.textContent).toBe("or browse to choose");
    act(() => void setLocale("zh-CN"));
    expect(hint.textContent).toBe("或点击选择文件");
    act(() => void setLocale("en"));
    bridge.dialogReply = ["/in/a.pdf", "/in/b.mp3"];
    await act(async () => void fireEvent.click(zone));
    bridge.dialogReply = "/in/one.docx";
    await act(async () => void fireEvent.keyDown(zone, { key: "Enter" }));
    bridge.dialogReply = null;
    const space = fireEvent.keyDown(zone, { key: " " });
    await act(async () => {});
    expect(space).toBe(false); // the default action was suppressed
    expect(received).toEqual([["/in/a.pdf", "/in/b.mp3"], ["/in/one.docx"]]);
    expect(bridge.dialogs).toHaveLength(3);
    expect(bridge.dialogs[0]).toEqual({
      multiple: true,
      filters: [
        { name: "Supported files", extensions: [...SUPPORTED_EXTENSIONS] },
        { name: "All files", extensions: ["*"] },
      ],
    });
    expect(SUPPORTED_EXTENSIONS).toHaveLength(30);
  });

  it("shows the error card instead, opening no dialog, and links to the setting it names", async () => {
    const error: IpcError = {
      code: "FILE_TOO_LARGE",
      title: "File too large",
      detail: "The file is over the limit.",
      suggested_action: "Split it.",
      diagnostics_key: "pdf",
    };
    const events: string[] = [];
    const { rerender } = render(
      <DropZone
        onPaths={() => events.push("paths")}
        error={error}
        onDismissError={() => events.push("dismiss")}
        onOpenSettings={(key) => events.push(`settings ${key}`)}
      />,
    );
    const zone = screen.getByTestId("drop-zone");
    expect(zone.dataset.state).toBe("error");
    const card = screen.getByRole("alert");
    expect(card.textContent).toContain("File too large");
    expect(card.textContent).toContain("The file is over the limit.");
    expect(card.textContent).toContain("Split it.");
    fireEvent.click(zone);
    fireEvent.click(card);
    fireEvent.click(screen.getByRole("button", { name: "Open Diagnostics" }));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss error" }));
    await act(async () => {});
    expect(events).toEqual(["settings pdf", "dismiss"]);
    expect(bridge.dialogs).toEqual([]);

    // Without a settings key, or without the callback, there is no way to the settings.
    rerender(<DropZone onPaths={() => {}} error={{ ...error, diagnostics_key: undefined }} />);
    expect(screen.queryByRole("button", { name: /Open Diagnostics/ })).toBeNull();
  });
});
