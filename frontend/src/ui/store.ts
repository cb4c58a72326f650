/** State held outside React: a view subscribes (useSyncExternalStore) and renders from `get`. */
export class Store<T> {
  private state: T;
  private listeners = new Set<() => void>();

  constructor(initial: T) {
    this.state = initial;
  }

  get = (): T => this.state;

  update = (change: Partial<T> | ((state: T) => Partial<T>)): void => {
    const patch = typeof change === "function" ? change(this.state) : change;
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((notify) => notify());
  };

  subscribe = (notify: () => void): (() => void) => {
    this.listeners.add(notify);
    return () => void this.listeners.delete(notify);
  };
}
