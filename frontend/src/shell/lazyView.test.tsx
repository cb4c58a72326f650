import { act, cleanup, render, screen } from "@testing-library/react";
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
