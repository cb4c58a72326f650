import { Component, type ReactNode } from "react";

/** The page's last resort: a fault while rendering shows a status number and its message. */
export class ErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <main className="view center-screen fatal" role="alert">
        <h1 className="fatal-status">500</h1>
        <p className="muted">{error.message}</p>
      </main>
    );
  }
}
