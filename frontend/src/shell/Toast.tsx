import { useTranslate } from "../i18n";
import type { Toast as ToastState } from "./pageState";

/** A transient banner above the main area; it does not move the content under it. */
export function Toast({ toast, onDismiss }: { toast: ToastState | null; onDismiss: () => void }) {
  const t = useTranslate();
  if (!toast) return null;
  return (
    <div className={`toast${toast.visible ? " shown" : ""}`} role="alert">
      <span className="toast-text">{toast.text}</span>
      <button
        type="button"
        className="toast-close"
        aria-label={t("error.dismiss")}
        onClick={onDismiss}
      >
        ×
      </button>
    </div>
  );
}
