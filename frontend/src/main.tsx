import { createRoot } from "react-dom/client";
import "@fontsource-variable/inter/wght.css";
import "@fontsource/jetbrains-mono/400.css";
import "./styles.css";
import { App } from "./shell/App";

createRoot(document.getElementById("root")!).render(<App />);
