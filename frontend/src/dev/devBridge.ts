// A stand-in native side for the Vite dev server, so the page can be looked at in an ordinary
// browser. Never part of a production build. The scenario comes from the address:
//   ?scenario=first-run | provisioning | error | missing | ready | partial   (&lang=en)
//   &open=about (the about view) or &open=health (the dependency footer), once ready;
//   &open=staging, &open=result or &open=changes (see devIntake.ts)
import type { ProvisionProgress } from "../bridge";
import { FakeBridge } from "../testing/fakeBridge";
import { appConfig, healthyReport, legalDocuments } from "../testing/fixtures";
import { addIntakeCommands, openIntakeView } from "./devIntake";

const never = <T>() => new Promise<T>(() => {});

export function installDevBridge(): void {
  const query = new URLSearchParams(location.search);
  const scenario = query.get("scenario") ?? "first-run";
  const locale = query.get("lang") === "en" ? "en" : "zh-CN";
  if (scenario === "first-run") localStorage.removeItem("quibex-privacy-v1.2-accepted");
  else localStorage.setItem("quibex-privacy-v1.2-accepted", "1");

  const bridge = new FakeBridge()
    .reply("get_provision_status", {
      state: scenario === "provisioning" ? "not_provisioned" : "ready",
    })
    .reply("get_legal_documents", legalDocuments)
    .reply("get_config", appConfig({ locale }))
    .on("set_config", ({ config }) => config)
    .on("run_health_check", () => {
      if (scenario === "missing") throw "Python environment not found. Click Repair to reinstall.";
      if (scenario === "partial")
        return {
          ...healthyReport,
          markitdown_version: "0.1.1",
          extras: { pdf: true, docx: false },
        };
      return healthyReport;
    })
    .on("start_provision", () => never<null>());
  addIntakeCommands(bridge);
  if (scenario === "error") bridge.fail("get_provision_status", "Could not read the set-up state.");
  bridge.install();

  if (scenario === "provisioning") {
    const progress: ProvisionProgress = {
      step: query.get("step") ?? "downloading_uv",
      message: "Downloading uv 0.5.11…",
      pct: 0.2,
      detail: {
        label: "uv-x86_64-unknown-linux-gnu.tar.gz",
        received: 9_437_184,
        total: 16_777_216,
        speed: 2_411_724,
      },
    };
    setTimeout(() => bridge.emit("provision:progress", progress), 300);
  }

  const open = query.get("open");
  if (open) setTimeout(() => openIntakeView(bridge, open) || openOnReadyPage(open), 500);
}

function openOnReadyPage(what: string) {
  if (what === "health") {
    document.querySelector<HTMLDetailsElement>(".health-footer details")?.setAttribute("open", "");
    return;
  }
  document.querySelector<HTMLButtonElement>(".header-actions .btn")?.click();
  setTimeout(
    () => document.querySelector<HTMLButtonElement>(".settings-view .link-row")?.click(),
    100,
  );
}
