import { useTranslate } from "../i18n";
import { AlertIcon } from "../ui/icons";
import { Spinner } from "../ui/Spinner";
import type { ErrorAction } from "./pageState";

/** Where the native side puts the technical detail after a failure's sentence. */
const DETAIL_MARK = "\n\nDetail: ";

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
  // The detail itself is the system's text; its label is the page's own.
  const mark = text.indexOf(DETAIL_MARK);
  const shown =
    mark < 0
      ? text
      : `${text.slice(0, mark)}\n\n${t("error.detail")}${text.slice(mark + DETAIL_MARK.length)}`;
  return (
    <section className="view center-screen error-screen" role="alert">
      <span className="error-mark" aria-hidden="true">
        <AlertIcon />
      </span>
      <p className="error-screen-text">{shown}</p>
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
