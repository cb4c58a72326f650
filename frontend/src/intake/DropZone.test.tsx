import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DropZone } from "./DropZone";
import { DRAG_DROP, DRAG_ENTER, DRAG_LEAVE } from "../bridge";

// A stand-in for the native side: keeps the page's callbacks and the event plug-in's listeners.
class FakeNative {
  callbacks = new Map<number, (value: unknown) => void>();
  listeners = new Map<number, { event: string; handler: number }>();
  unlistened: number[] = [];
  private next = 1;

  install() {
    window.__QUIBEX_INTERNALS__ = {
      transformCallback: (cb) => {
        const id = this.next++;
        this.callbacks.set(id, cb);
        return id;
      },
      unregisterCallback: (id) => void this.callbacks.delete(id),
      invoke: async (cmd, args = {}) => {
        if (cmd === "plugin:event|listen") {
          const id = this.next++;
          this.listeners.set(id, { event: args.event as string, handler: args.handler as number });
          return id;
        }
        if (cmd === "plugin:event|unlisten") {
          this.listeners.delete(args.eventId as number);
          this.unlistened.push(args.eventId as number);
          return null;
        }
        throw `Command ${cmd} not found`;
      },
    };
  }

  emit(event: string, payload: unknown) {
    for (const [id, l] of this.listeners) {
      if (l.event === event) this.callbacks.get(l.handler)?.({ event, id, payload });
    }
  }
}

describe("DropZone", () => {
  let native: FakeNative;
  beforeEach(() => {
    native = new FakeNative();
    native.install();
  });
  afterEach(() => {
    cleanup();
    delete window.__QUIBEX_INTERNALS__;
  });

  it("follows drag enter, leave and drop, and releases its subscriptions", async () => {
    const received: string[][] = [];
    const { unmount } = render(<DropZone onPaths={(p) => received.push(p)} />);
    await act(async () => {});
    expect([...native.listeners.values()].map((l) => l.event).sort()).toEqual(
      [DRAG_DROP, DRAG_ENTER, DRAG_LEAVE].sort(),
    );
    const zone = screen.getByTestId("drop-zone");

    act(() => native.emit(DRAG_ENTER, { paths: ["/tmp/a.txt"], position: { x: 1, y: 2 } }));
    expect(zone.dataset.state).toBe("drag-hover");
    act(() => native.emit(DRAG_LEAVE, null));
    expect(zone.dataset.state).toBe("idle");

    act(() => native.emit(DRAG_ENTER, { paths: [], position: { x: 0, y: 0 } }));
    act(() =>
      native.emit(DRAG_DROP, { paths: ["/tmp/a b.pdf", "/tmp/c.docx"], position: { x: 5, y: 5 } }),
    );
    expect(zone.dataset.state).toBe("idle");
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "/tmp/a b.pdf",
      "/tmp/c.docx",
    ]);
    expect(received).toEqual([["/tmp/a b.pdf", "/tmp/c.docx"]]);

    // A drop with no paths leaves the list alone.
    act(() => native.emit(DRAG_DROP, { paths: [], position: { x: 0, y: 0 } }));
    expect(received).toHaveLength(1);

    unmount();
    await act(async () => {});
    expect(native.listeners.size).toBe(0);
    expect(native.unlistened).toHaveLength(3);
    expect(native.callbacks.size).toBe(0);
  });
});
