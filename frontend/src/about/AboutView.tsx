import { useEffect, useState } from "react";
import { openUrl, type LegalDocuments } from "../bridge";
import { useTranslate, type MessageKey } from "../i18n";
import { loadLegalDocuments, type LegalDocumentsState } from "../settings/settingsActions";
import { ArrowLeftIcon, MailIcon } from "../ui/icons";
import { keepWords } from "../ui/words";
import "./about.css";

export const FEEDBACK_ADDRESS = "feedback@quibex.example.com";
const FEEDBACK_SUBJECT = "Quibex 0.2.1 测试反馈";

export function feedbackMailto(): string {
  return `mailto:${FEEDBACK_ADDRESS}?subject=${encodeURIComponent(FEEDBACK_SUBJECT)}`;
}

/** The three principles: the mark, its class, the title and the text. */
const PRINCIPLES: ReadonlyArray<readonly [string, string, MessageKey, MessageKey]> = [
  ["●", "principle-mark", "about.localTitle", "about.localText"],
  ["✓", "principle-mark", "about.controlTitle", "about.controlText"],
  ["↗", "principle-mark amber", "about.cloudTitle", "about.cloudText"],
];

/** The legal documents in the order shown; the first section starts open. */
const SECTIONS: ReadonlyArray<readonly [MessageKey, keyof LegalDocuments]> = [
  ["about.privacy", "privacy"],
  ["about.services", "services"],
  ["about.notice", "notice"],
  ["about.license", "license"],
  ["about.thirdParty", "third_party"],
];

/** Identity, principles, the feedback contact and the five bundled legal documents. */
export function AboutView({ onBack }: { onBack: () => void }) {
  const t = useTranslate();
  const [documents, setDocuments] = useState<LegalDocumentsState>({ state: "loading" });

  useEffect(() => loadLegalDocuments(setDocuments), []);

  return (
    <section className="view about-view" aria-labelledby="about-title">
      <div className="view-bar">
        <button type="button" className="btn btn-ghost" onClick={onBack}>
          <ArrowLeftIcon /> {t("common.back")}
        </button>
        <h2 id="about-title" className="view-bar-title">
          {t("about.title")}
        </h2>
      </div>

      <div className="about-identity">
        <img src="/favicon.svg" alt="" width={56} height={56} />
        <div>
          <h3 className="about-name">Quibex</h3>
          <p className="muted">{keepWords(t("about.subtitle"))}</p>
          <p className="about-version">{t("about.version")}</p>
        </div>
      </div>

      <ul className="principles">
        {PRINCIPLES.map(([mark, markClass, title, text]) => (
          <li key={title}>
            <span className={markClass} aria-hidden="true">
              {mark}
            </span>
            <strong>{t(title)}</strong>
            <span className="muted">{keepWords(t(text))}</span>
          </li>
        ))}
      </ul>

      <div className="card contact">
        <div>
          <h3>{t("about.feedback")}</h3>
          <p className="muted">{keepWords(t("about.feedbackHint"))}</p>
          <code>{FEEDBACK_ADDRESS}</code>
        </div>
        <button
          type="button"
          className="btn"
          onClick={() => void openUrl(feedbackMailto()).catch(() => {})}
        >
          <MailIcon /> {t("about.emailFeedback")}
        </button>
      </div>

      <div className="legal">
        {documents.state === "loading" && <p className="muted">{t("about.loading")}</p>}
        {documents.state === "failed" && <p className="error-text">{t("about.loadFailed")}</p>}
        {documents.state === "loaded" &&
          SECTIONS.map(([title, key], index) => (
            <details key={key} className="legal-section" open={index === 0 || undefined}>
              <summary>{t(title)}</summary>
              <pre className="legal-text">{documents.docs[key]}</pre>
            </details>
          ))}
      </div>
    </section>
  );
}
