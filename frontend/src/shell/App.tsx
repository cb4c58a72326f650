import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { AboutView } from "../about/AboutView";
import { BatchProgressView, BatchSummaryView, DocumentViewer } from "../batch/BatchViews";
import { ConvertingView, IdleScreen, StagingView } from "../intake/IntakeViews";
import { UsageMetrics } from "../metrics/usage";
import { ResultView } from "../result/ResultView";
import { FirstRunNotice } from "../setup/FirstRunNotice";
import { ProvisioningView } from "../setup/ProvisioningView";
import { SettingsView } from "../settings/SettingsView";
import { Header } from "./Header";
import { HealthFooter } from "./HealthFooter";
import { PageStore } from "./pageState";
import { browserShellEnvironment, type ShellEnvironment } from "./environment";
import { createShell } from "./shell";
import { CheckingScreen, ErrorScreen } from "./StatusScreens";
import { Toast } from "./Toast";
import { footerShown, mainView } from "./viewRules";

/** The page root: owns the page state, runs start-up and picks the view of the main area. */
export function App({ environment }: { environment?: ShellEnvironment } = {}) {
  const [{ store, shell }] = useState(() => {
    const store = new PageStore();
    const env = environment ?? browserShellEnvironment(new UsageMetrics());
    return { store, shell: createShell(store, env) };
  });
  const page = useSyncExternalStore(store.subscribe, store.get);

  useEffect(() => shell.start(), [shell]);

  const view = mainView(page);
  let main: ReactNode;
  switch (view) {
    case "checking":
      main = <CheckingScreen />;
      break;
    case "provisioning":
      main = <ProvisioningView progress={page.provisioning} />;
      break;
    case "settings":
      main = <SettingsView page={page} shell={shell} />;
      break;
    case "about":
      main = <AboutView onBack={shell.closeAbout} />;
      break;
    case "document":
      main = <DocumentViewer page={page} shell={shell} />;
      break;
    case "batch-summary":
      main = <BatchSummaryView page={page} shell={shell} />;
      break;
    case "batch-progress":
      main = <BatchProgressView page={page} shell={shell} />;
      break;
    case "result":
      main = <ResultView page={page} shell={shell} />;
      break;
    case "converting":
      main = <ConvertingView page={page} shell={shell} />;
      break;
    case "staging":
      main = <StagingView page={page} shell={shell} />;
      break;
    case "idle":
      main = <IdleScreen page={page} shell={shell} />;
      break;
    case "error":
      main = (
        <ErrorScreen
          text={page.errorText}
          action={page.errorAction}
          offersRepair={page.errorOffersRepair}
          onCheck={(force) => void shell.checkEnvironment(force)}
        />
      );
      break;
  }

  return (
    <div className="app" data-view={view}>
      <Header page={page} shell={shell} />
      <div className="app-body">
        <Toast toast={page.toast} onDismiss={shell.dismissToast} />
        <main className="app-main" key={view}>
          {main}
        </main>
        {footerShown(page) && page.health && (
          <HealthFooter health={page.health} onRepair={() => void shell.checkEnvironment(true)} />
        )}
      </div>
      {page.mounted && !page.privacyAccepted && (
        <FirstRunNotice onAccept={(optIn) => void shell.acceptPrivacyNotice(optIn)} />
      )}
    </div>
  );
}
