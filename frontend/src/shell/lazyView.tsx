import { createElement, useEffect, useReducer, type ComponentType, type ReactNode } from "react";

/** A view whose module is fetched when it is first shown, or earlier through `preload`. */
export interface LazyView<P> {
  (props: P): ReactNode;
  /** Starts fetching the module; settles when it has loaded or failed, and never rejects. */
  preload(): Promise<void>;
}

/**
 * Wraps a view that lives in a chunk of its own, so the first script holds only the first
 * screen. Until the chunk has loaded the view draws nothing (it comes from the program's own
 * assets, in milliseconds); once loaded, every later showing draws at once. A chunk that failed
 * to load throws its error while rendering, for the page's error boundary to show.
 *
 * Not React's `lazy`: a suspended view's content is held back for up to 300 ms after its
 * fallback shows, a visible pause on every view's first showing for a load that takes far less.
 */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let loading: Promise<void> | undefined;
  let view: ComponentType<P> | undefined;
  let failure: { error: unknown } | undefined;

  const preload = () =>
    (loading ??= load().then(
      (loaded) => {
        view = loaded;
      },
      (error: unknown) => {
        failure = { error };
      },
    ));

  function Lazy(props: P) {
    const [, settled] = useReducer((count: number) => count + 1, 0);
    // Decided by what this render drew, not by the load's state now: a load that settled
    // between drawing nothing and this effect must still draw again.
    const drawn = view !== undefined || failure !== undefined;
    useEffect(() => {
      if (drawn) return;
      let shown = true;
      void preload().then(() => {
        if (shown) settled();
      });
      return () => {
        shown = false;
      };
    }, [drawn]);
    if (failure) throw failure.error;
    return view ? createElement(view, props) : null;
  }
  return Object.assign(Lazy, { preload });
}
