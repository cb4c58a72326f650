import { useTranslate } from "../i18n";

const MODES = ["off", "local", "api"] as const;

/** The language-model mode, chosen from every screen in the header. */
export function ModeSwitch({ mode, onChange }: { mode: string; onChange: (mode: string) => void }) {
  const t = useTranslate();
  return (
    <div className="mode-switch" role="group" aria-label={t("mode.title")} title={t("mode.title")}>
      <span className="mode-caption">{t("mode.title")}</span>
      <div className="segmented">
        {MODES.map((m) => (
          <button
            key={m}
            type="button"
            data-value={m}
            aria-pressed={mode === m}
            title={t.key(`mode.help.${m}`)}
            onClick={() => onChange(m)}
          >
            {t.key(`mode.${m}`)}
          </button>
        ))}
      </div>
    </div>
  );
}
