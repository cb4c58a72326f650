import { useTranslate } from "../i18n";
import { Modal } from "../ui/Modal";
import { keepWords } from "../ui/words";

/** Asks before document content goes to the configured cloud provider. */
export function CloudPrivacyDialog({
  count = 1,
  onAllow,
  onCancel,
}: {
  count?: number;
  onAllow: () => void;
  onCancel: () => void;
}) {
  const t = useTranslate();
  return (
    <Modal labelledBy="cloud-privacy-title" className="cloud-privacy" onEscape={onCancel}>
      <span className="notice-mark cloud-mark" aria-hidden="true">
        ↗
      </span>
      <h2 id="cloud-privacy-title">{t("privacy.title")}</h2>
      <p>
        {keepWords(count === 1 ? t("privacy.detail.one") : t("privacy.detail.many", { count }))}
      </p>
      <p className="muted">{keepWords(t("privacy.endpoint"))}</p>
      <p className="hint">{keepWords(t("privacy.useLocal"))}</p>
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onCancel}>
          {t("common.cancel")}
        </button>
        <button type="button" className="btn btn-primary" onClick={onAllow}>
          {t("privacy.allow")}
        </button>
      </div>
    </Modal>
  );
}
