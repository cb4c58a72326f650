import { createRoot } from "react-dom/client";
import "@fontsource-variable/inter/wght.css";
import "@fontsource/jetbrains-mono/400.css";
import "./styles.css";
import { App } from "./shell/App";
import { ErrorBoundary } from "./shell/ErrorBoundary";

const show = () =>
  createRoot(document.getElementById("root")!).render(
    <ErrorBoundary>
      <App />
    </ErrorBoundary>,
  );

// In the dev server, outside the program's window, a stand-in native side answers the commands.
if (import.meta.env.DEV && !window.__QUIBEX_INTERNALS__) {
  void import("./dev/devBridge").then(({ installDevBridge }) => {
    installDevBridge();
    show();
  });
} else {
  show();
}
