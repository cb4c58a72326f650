import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/fakeBridge";
import { ErrorBoundary } from "./ErrorBoundary";
import { lazyView } from "./lazyView";

function Greeting({ name }: { name: string }) {
  return <p>Hello {name}</p>;
}

afterEach(cleanup);

describe("a view loaded on first use", () => {
  it("draws nothing until its module has loaded, then the view with its props", async () => {
    const module = deferred<typeof Greeting>();
    const load = vi.fn(() => module.promise);
    const View = lazyView(load);
    render(
      <main data-testid="main">
        <View name="Ada" />
      </main>,
    );
    expect(screen.getByTestId("main").childElementCount).toBe(0);
    await act(async () => module.resolve(Greeting));
    expect(screen.getByText("Hello Ada")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("draws at once when loaded before, fetching its module once", async () => {
    const load = vi.fn(async () => Greeting);
    const View = lazyView(load);
    await Promise.all([View.preload(), View.preload()]);
    render(<View name="Ada" />);
    expect(screen.getByText("Hello Ada")).toBeTruthy();
    cleanup();
    render(<View name="Grace" />);
    expect(screen.getByText("Hello Grace")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("draws the view when its load settles after drawing nothing but before its effect runs", async () => {
    const module = deferred<typeof Greeting>();
    const View = lazyView(() => module.promise);
    void View.preload();
    // Committing resolves the load; outside a test's act() the effects run in a later task, so
    // the loaded module is recorded (a microtask) before the view's effect looks at it.
    function ResolveOnCommit() {
      useLayoutEffect(() => module.resolve(Greeting), []);
      return null;
    }
    const react = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const actEnvironment = react.IS_REACT_ACT_ENVIRONMENT;
    react.IS_REACT_ACT_ENVIRONMENT = false;
    const container = document.body.appendChild(document.createElement("div"));
    const root = createRoot(container);
    try {
      root.render(
        <>
          <View name="Ada" />
          <ResolveOnCommit />
        </>,
      );
      await waitFor(() => expect(container.textContent).toBe("Hello Ada"));
    } finally {
      root.unmount();
      container.remove();
      react.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
  });

  it.each([
    ["once shown", false],
    ["ahead of showing", true],
  ])(
    "shows a load that failed %s through the error boundary, not as a blank page",
    async (_, ahead) => {
      const failure = new Error("Importing a module script failed.");
      const View = lazyView<{ name: string }>(() => Promise.reject(failure));
      // Loading ahead does not reject: the fault shows when the view does.
      if (ahead) await expect(View.preload()).resolves.toBeUndefined();
      const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
      render(
        <ErrorBoundary>
          <View name="Ada" />
        </ErrorBoundary>,
      );
      const alert = await screen.findByRole("alert");
      expect(alert.textContent).toBe("500Importing a module script failed.");
      quiet.mockRestore();
    },
  );
});
