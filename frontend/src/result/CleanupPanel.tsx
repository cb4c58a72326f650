// The result view's clean-up: the method, the rules with their edit counts, and the language
// model's run with its cancel. The view holds the state; this only renders it.
import { useTranslate, wordSpace } from "../i18n";
import { CleanupMethodPicker, CleanupRuleList } from "../intake/CleanupControls";
import type { CleanupState } from "../shell/pageState";
import { Spinner } from "../ui/Spinner";
import { keepWords } from "../ui/words";
import type { CleanupMethod } from "./resultActions";
import { appliedChanges, formatCount, ruleChanges } from "./resultModel";

export function CleanupPanel({
  cleanup,
  llmMode,
  cleanupSeen,
  aiCancelPressed,
  onChooseMethod,
  onToggleRule,
  onRunAi,
  onCancelAi,
}: {
  cleanup: CleanupState;
  llmMode: string;
  cleanupSeen: boolean;
  aiCancelPressed: boolean;
  onChooseMethod: (method: CleanupMethod) => void;
  onToggleRule: (key: string) => void;
  /** Runs the model clean-up (the view asks for the cloud confirmation first where needed). */
  onRunAi: () => void;
  onCancelAi: () => void;
}) {
  const t = useTranslate();
  return (
    <>
      <div className="cleanup-bar">
        <span className="cleanup-bar-title">{t("cleanup.title")}</span>
        <CleanupMethodPicker
          value={cleanup.method}
          aiAvailable={llmMode === "local" || llmMode === "api"}
          onChoose={onChooseMethod}
        />
        {!cleanupSeen && cleanup.method === "none" && (
          <span className="badge badge-new">{t("common.new")}</span>
        )}
      </div>

      {cleanup.method === "rules" && <RulesPanel cleanup={cleanup} onToggle={onToggleRule} />}
      {cleanup.method === "ai" && (
        <section className="cleanup-panel" data-testid="ai-panel">
          {cleanup.running ? (
            <div className="ai-running">
              <Spinner size="sm" />
              <span>{t("cleanup.aiRunning")}</span>
              <button
                type="button"
                className="btn btn-small"
                title={t("cleanup.aiOriginal")}
                disabled={aiCancelPressed}
                onClick={onCancelAi}
              >
                {aiCancelPressed ? t("common.cancelling") : t("common.cancel")}
              </button>
            </div>
          ) : cleanup.aiCleaned === null ? (
            <>
              <p className="muted">
                {keepWords(
                  llmMode === "api"
                    ? t("cleanup.aiDescription.api")
                    : t("cleanup.aiDescription.local"),
                )}
              </p>
              {llmMode === "api" && <p className="warning-line">⚠ {t("cleanup.apiWarning")}</p>}
              {cleanup.aiNotice && <p className="warning-line">{cleanup.aiNotice}</p>}
              <div>
                <button type="button" className="btn btn-small" onClick={onRunAi}>
                  {t("cleanup.runAi")}
                </button>
              </div>
            </>
          ) : (
            <>
              <p>
                {cleanup.aiApplied && (
                  <span className="ok-text">
                    {t("cleanup.applied")}
                    {wordSpace(t.locale)}
                  </span>
                )}
                <button type="button" className="link-button" onClick={onRunAi}>
                  {t("cleanup.runAgain")}
                </button>
              </p>
              {cleanup.aiNotice && <p className="warning-line">{cleanup.aiNotice}</p>}
            </>
          )}
        </section>
      )}
    </>
  );
}

function RulesPanel({
  cleanup,
  onToggle,
}: {
  cleanup: CleanupState;
  onToggle: (key: string) => void;
}) {
  const t = useTranslate();
  const summary = cleanup.rulesSummary;
  let status: string | null = null;
  if (cleanup.running) status = t("cleanup.cleaning");
  else if (summary) {
    const total = appliedChanges(summary);
    status =
      total === 0
        ? t("cleanup.noChanges")
        : total === 1
          ? t("cleanup.changeCount.one")
          : t("cleanup.changeCount.many", { count: formatCount(t, total) });
  }
  return (
    <section className="cleanup-panel" data-testid="rules-panel">
      <p className="muted">
        {keepWords(t("cleanup.rulesDescription"))}
        {wordSpace(t.locale)}
        {status && (
          <strong className="rules-status" data-testid="rules-status">
            {status}
          </strong>
        )}
      </p>
      <CleanupRuleList
        rules={cleanup.rules}
        onToggle={onToggle}
        disabled={cleanup.running}
        changes={(key) => (summary ? ruleChanges(summary, key) : null)}
      />
    </section>
  );
}
