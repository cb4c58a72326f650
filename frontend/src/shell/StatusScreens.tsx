import { useTranslate } from "../i18n";
import { AlertIcon } from "../ui/icons";
import { Spinner } from "../ui/Spinner";
import type { ErrorAction } from "./pageState";
import { setupFailureText } from "./setupFailure";

export function CheckingScreen() {
  const t = useTranslate();
  return (
    <section className="view center-screen">
      <Spinner label={t("common.loading")} />
      <p className="muted">{t("app.checking")}</p>
    </section>
  );
}

/**
 * The error screen: the error text and one way forward. Retry re-provisions; Restart runs the
 * check again; when the environment itself is missing, the repair is offered beside Restart.
 */
export function ErrorScreen({
  text,
  action,
  offersRepair,
  onCheck,
}: {
  text: string;
  action: ErrorAction;
  offersRepair: boolean;
  onCheck: (force: boolean) => void;
}) {
  const t = useTranslate();
  const { lead, detail } = setupFailureText(t, text);
  return (
    <section className="view center-screen error-screen" role="alert">
      <span className="error-mark" aria-hidden="true">
        <AlertIcon />
      </span>
      <p className="error-screen-text">
        {lead}
        {detail !== null && <span className="error-screen-detail">{detail}</span>}
      </p>
      <div className="button-row">
        {offersRepair && action === "Restart" && (
          <button type="button" className="btn btn-primary" onClick={() => onCheck(true)}>
            {t("app.repair")}
          </button>
        )}
        <button
          type="button"
          className={`btn${offersRepair && action === "Restart" ? "" : " btn-primary"}`}
          onClick={() => onCheck(action === "Retry")}
        >
          {t(action === "Retry" ? "common.retry" : "common.restart")}
        </button>
      </div>
    </section>
  );
}
