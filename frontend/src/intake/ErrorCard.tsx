import type { IpcError } from "../bridge";
import { useTranslate } from "../i18n";

/** A structured error: title, detail, what to do, and the way to its setting when it names one. */
export function ErrorCard({
  error,
  onDismiss,
  onOpenSettings,
}: {
  error: IpcError;
  onDismiss: () => void;
  onOpenSettings?: (key: string) => void;
}) {
  const t = useTranslate();
  const key = error.diagnostics_key;
  return (
    <div className="error-card" role="alert" onClick={(e) => e.stopPropagation()}>
      <div className="error-card-head">
        <span className="error-card-mark" aria-hidden="true">
          ✕
        </span>
        <strong className="error-card-title">{error.title}</strong>
        <button
          type="button"
          className="error-card-close"
          aria-label={t("error.dismiss")}
          onClick={onDismiss}
        >
          ✕
        </button>
      </div>
      <p className="error-card-detail">{error.detail}</p>
      <p className="error-card-action">{error.suggested_action}</p>
      {key && onOpenSettings && (
        <button type="button" className="link-row" onClick={() => onOpenSettings(key)}>
          {t("error.openDiagnostics")} <span aria-hidden="true">→</span>
        </button>
      )}
    </div>
  );
}
