import { useTranslate } from "../i18n";
import { ChoiceGroup } from "../ui/ChoiceGroup";

const MODES = ["off", "local", "api"] as const;

/** The language-model mode, chosen from every screen in the header. */
export function ModeSwitch({ mode, onChange }: { mode: string; onChange: (mode: string) => void }) {
  const t = useTranslate();
  return (
    <div className="mode-switch" role="group" aria-label={t("mode.title")} title={t("mode.title")}>
      <span className="mode-caption">{t("mode.title")}</span>
      <ChoiceGroup
        value={mode}
        onChoose={onChange}
        choices={MODES.map((m) => ({
          value: m,
          text: t.key(`mode.${m}`),
          title: t.key(`mode.help.${m}`),
        }))}
      />
    </div>
  );
}
