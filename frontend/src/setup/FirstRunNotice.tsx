import { useCallback, useEffect, useState } from "react";
import { useTranslate } from "../i18n";
import { loadLegalDocuments, type LegalDocumentsState } from "../settings/settingsActions";
import { ShieldCheckIcon } from "../ui/icons";
import { Modal } from "../ui/Modal";
import { keepWords } from "../ui/words";
import "./setup.css";

/**
 * The privacy notice shown over the whole page until it is accepted. It loads the bundled privacy
 * policy and calls no other command; acceptance needs a loaded, non-empty policy.
 */
export function FirstRunNotice({ onAccept }: { onAccept: (metricsOptIn: boolean) => void }) {
  const t = useTranslate();
  const [policy, setPolicy] = useState<LegalDocumentsState>({ state: "loading" });
  const [policyOpen, setPolicyOpen] = useState(false);
  const [optIn, setOptIn] = useState(false);
  const [accepting, setAccepting] = useState(false);

  const load = useCallback(
    () =>
      loadLegalDocuments((state) => {
        setPolicy(state);
        if (state.state === "failed") setPolicyOpen(true);
      }),
    [],
  );

  useEffect(load, [load]);

  const privacy = policy.state === "loaded" ? (policy.docs.privacy ?? "") : "";

  return (
    <Modal labelledBy="first-run-title" className="first-run">
      <div className="first-run-head">
        <span className="notice-mark first-run-mark" aria-hidden="true">
          <ShieldCheckIcon />
        </span>
        <p className="eyebrow">Quibex Privacy</p>
        <h2 id="first-run-title">{t("firstRun.title")}</h2>
        <p className="lead">{keepWords(t("firstRun.lead"))}</p>
      </div>

      <div className="first-run-points">
        {(
          [
            ["firstRun.localTitle", "firstRun.local"],
            ["firstRun.cloudTitle", "firstRun.cloud"],
            ["firstRun.analyticsTitle", "firstRun.analytics"],
            ["firstRun.downloadTitle", "firstRun.download"],
          ] as const
        ).map(([title, text]) => (
          <p key={title}>
            <strong>{t(title)}</strong> {keepWords(t(text))}
          </p>
        ))}
      </div>

      <label className="check-row">
        <input type="checkbox" checked={optIn} onChange={(e) => setOptIn(e.target.checked)} />
        <span>
          <strong>{t("firstRun.telemetryOptIn")}</strong>
          <span className="hint">{keepWords(t("firstRun.telemetryHint"))}</span>
        </span>
      </label>

      <details
        className="policy"
        open={policyOpen}
        onToggle={(e) => setPolicyOpen((e.target as HTMLDetailsElement).open)}
      >
        <summary>{t("firstRun.readPolicy")}</summary>
        {policy.state === "loaded" && <pre className="legal-text">{privacy}</pre>}
        {policy.state === "loading" && <p className="muted">{t("common.loading")}…</p>}
        {policy.state === "failed" && (
          <div className="policy-failed">
            <p className="error-text">{t("about.loadFailed")}</p>
            <button type="button" className="btn btn-small" onClick={load}>
              {t("common.retry")}
            </button>
          </div>
        )}
      </details>

      <p className="notice-line">{t("firstRun.noSetup")}</p>

      <div className="modal-actions">
        <button
          type="button"
          className="btn btn-primary"
          disabled={privacy === "" || accepting}
          onClick={() => {
            setAccepting(true);
            onAccept(optIn);
          }}
        >
          {t("firstRun.accept")}
        </button>
      </div>
    </Modal>
  );
}
