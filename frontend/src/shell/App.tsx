import { useEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import type { UnlistenFn } from "../bridge";
import { IdleScreen } from "../intake/IntakeViews";
import { UsageMetrics } from "../metrics/usage";
import { FirstRunNotice } from "../setup/FirstRunNotice";
import { Header } from "./Header";
import { HealthFooter } from "./HealthFooter";
import { lazyView } from "./lazyView";
import { PageStore } from "./pageState";
import { browserShellEnvironment, type ShellEnvironment } from "./environment";
import { createShell, type Shell } from "./shell";
import { CheckingScreen, ErrorScreen } from "./StatusScreens";
import { Toast } from "./Toast";
import { footerShown, mainView } from "./viewRules";

// The views after the first screen come in chunks of their own, fetched when first shown: the
// first script then holds only what the checking screen and the drop zone need.
const ProvisioningView = lazyView(() =>
  import("../setup/ProvisioningView").then((m) => m.ProvisioningView),
);
const SettingsView = lazyView(() => import("../settings/SettingsView").then((m) => m.SettingsView));
const AboutView = lazyView(() => import("../about/AboutView").then((m) => m.AboutView));
const StagingView = lazyView(() => import("../intake/StagingView").then((m) => m.StagingView));
const ConvertingView = lazyView(() =>
  import("../intake/ConvertingView").then((m) => m.ConvertingView),
);
const ResultView = lazyView(() => import("../result/ResultView").then((m) => m.ResultView));
const DocumentViewer = lazyView(() => import("../batch/BatchViews").then((m) => m.DocumentViewer));
const BatchSummaryView = lazyView(() =>
  import("../batch/BatchViews").then((m) => m.BatchSummaryView),
);
const BatchProgressView = lazyView(() =>
  import("../batch/BatchViews").then((m) => m.BatchProgressView),
);

/** What a drop on the idle screen leads to, fetched ahead so that the first drop waits for nothing. */
const AFTER_DROP = [StagingView, ConvertingView, ResultView, BatchProgressView];

/** The page state and its shell, with start-up under way. */
export interface StartedPage {
  store: PageStore;
  shell: Shell;
  /** Ends the page's event subscriptions and timers. */
  stop: UnlistenFn;
}

/**
 * Creates the page state and starts start-up at once, before anything is rendered: the first
 * calls reach the native side while React renders the first screen, instead of after it.
 */
export function startPage(environment?: ShellEnvironment): StartedPage {
  const store = new PageStore();
  const shell = createShell(store, environment ?? browserShellEnvironment(new UsageMetrics()));
  return { store, shell, stop: shell.start() };
}

/** The page root: picks the view of the main area for a started page. */
export function App({ started }: { started: StartedPage }) {
  const { store, shell } = started;
  const page = useSyncExternalStore(store.subscribe, store.get);

  useEffect(() => started.stop, [started]);

  const view = mainView(page);
  // Views the user moves to fade in; the start-up screens, up to the first view after them,
  // appear at once.
  const fades = useRef(false);
  const fadeIn = fades.current;
  useEffect(() => {
    if (view !== "checking") fades.current = true;
  }, [view]);
  useEffect(() => {
    if (view !== "idle") return;
    // Once the drop zone has been drawn: fetched while it is drawn, they would hold it back.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        for (const next of AFTER_DROP) void next.preload();
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [view]);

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
        <main className={`app-main${fadeIn ? " fade-in" : ""}`} key={view}>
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
