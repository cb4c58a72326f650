// The clean-up method picker and the rule list, shared by the staging view (set-up for a batch)
// and the result view (one converted file).
import { useTranslate } from "../i18n";
import { CLEANUP_RULES, type CleanupState } from "../shell/pageState";
import { ChoiceGroup } from "../ui/ChoiceGroup";
import { keepWords } from "../ui/words";

type CleanupMethod = CleanupState["method"];

const METHODS = [
  ["none", "common.off", "cleanup.noneHelp"],
  ["rules", "cleanup.ruleBased", "cleanup.rulesHelp"],
  ["ai", "cleanup.ai", "cleanup.aiHelp"],
] as const;

/** Off, rules or language model; the model is offered only while a provider is set. */
export function CleanupMethodPicker({
  value,
  aiAvailable,
  onChoose,
}: {
  value: CleanupMethod;
  aiAvailable: boolean;
  onChoose: (method: CleanupMethod) => void;
}) {
  const t = useTranslate();
  return (
    <ChoiceGroup
      label={t("cleanup.method")}
      value={value}
      onChoose={onChoose}
      choices={METHODS.map(([method, label, help]) => {
        const disabled = method === "ai" && !aiAvailable;
        return {
          value: method,
          text: t(label),
          title: disabled ? t("cleanup.aiDisabled") : t(help),
          disabled,
        };
      })}
    />
  );
}

/**
 * One switch per clean-up rule. With `changes`, each switched-on rule shows how many edits it
 * made (null: no count to show).
 */
export function CleanupRuleList({
  rules,
  onToggle,
  disabled = false,
  changes,
}: {
  rules: Record<string, boolean>;
  onToggle: (key: string) => void;
  disabled?: boolean;
  changes?: (key: string) => number | null;
}) {
  const t = useTranslate();
  return (
    <div className="rule-list">
      {CLEANUP_RULES.map((key) => {
        const hint = t.key(`cleanup.rule.${key}.hint`);
        const on = !!rules[key];
        const count = changes && on ? changes(key) : null;
        return (
          <label key={key} className={changes ? "check-row rule-row" : "check-row"} title={hint}>
            <input
              type="checkbox"
              checked={on}
              disabled={disabled}
              onChange={() => onToggle(key)}
            />
            <span>
              <strong>{t.key(`cleanup.rule.${key}.label`)}</strong>
              <span className="hint">{keepWords(hint)}</span>
            </span>
            {count !== null && (
              <span
                className={`badge rule-count${count === 0 ? " zero" : ""}`}
                title={
                  count === 1 ? t("cleanup.ruleEdits.one") : t("cleanup.ruleEdits.many", { count })
                }
              >
                {count}
              </span>
            )}
          </label>
        );
      })}
    </div>
  );
}
