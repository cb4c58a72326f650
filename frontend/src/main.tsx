import { createRoot } from "react-dom/client";
import "@fontsource-variable/inter/wght.css";
import "@fontsource/jetbrains-mono/400.css";
import "./styles.css";
import { App, startPage } from "./shell/App";
import { ErrorBoundary } from "./shell/ErrorBoundary";

const show = () => {
  const started = startPage();
  createRoot(document.getElementById("root")!).render(
    <ErrorBoundary>
      <App started={started} />
    </ErrorBoundary>,
  );
};

// In the dev server, outside the program's window, a stand-in native side answers the commands.
if (import.meta.env.DEV && !window.__QUIBEX_INTERNALS__) {
  void import("./dev/devBridge").then(({ installDevBridge }) => {
    installDevBridge();
    show();
  });
} else {
  show();
}
