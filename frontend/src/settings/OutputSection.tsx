// Where batch outputs go and how they are named, with a live preview of the name.
import { useRef, useState } from "react";
import type { AppConfig } from "../bridge";
import { useTranslate } from "../i18n";
import { suggestedFileName } from "../knowledge/naming";
import { ChoiceGroup } from "../ui/ChoiceGroup";
import { Section, Switch } from "./controls";
import { pickOutputFolder } from "./settingsActions";
import { keepWords } from "../ui/words";

export const NAME_SAMPLE = "Annual Report.pdf";
const PRESETS = [
  ["{stem}", "diagnostics.presetStem"],
  ["{stem}_{ext}", "diagnostics.presetExt"],
  ["{stem}-{date}", "diagnostics.presetDate"],
] as const;

export function OutputSection({
  settings,
  save,
  showToast,
}: {
  settings: AppConfig;
  save: (patch: Partial<AppConfig>) => void;
  showToast: (text: string) => void;
}) {
  const t = useTranslate();
  const [template, setTemplate] = useState(settings.naming_template || "{stem}");
  // The text when the field took the focus: a commit without a change saves nothing.
  const focused = useRef(template);
  const rule = settings.output_rule;
  const folder = settings.output_folder;

  function commitTemplate(text: string) {
    const value = text.trim() || "{stem}";
    setTemplate(value);
    focused.current = value;
    save({ naming_template: value });
  }

  return (
    <Section title={t("diagnostics.output")}>
      <div className="setting-block">
        <span className="setting-label">{t("diagnostics.saveBatch")}</span>
        <ChoiceGroup
          label={t("diagnostics.outputRule")}
          testId="output-rule"
          value={rule}
          onChoose={(value) => save({ output_rule: value })}
          choices={[
            { value: "next_to_source", text: t("output.next"), title: t("output.nextHelp") },
            { value: "fixed_folder", text: t("output.folder"), title: t("output.folderHelp") },
            { value: "mirror_tree", text: t("output.mirror"), title: t("output.mirrorHelp") },
          ]}
        />
        {rule !== "next_to_source" && (
          <div className="folder-row">
            <span
              className={`folder-path${folder ? "" : " unset"}`}
              title={folder || t("diagnostics.noFolderYet")}
            >
              {folder || t("diagnostics.chooseFolder")}
            </span>
            {folder && (
              <button
                type="button"
                className="btn btn-small btn-ghost"
                data-testid="clear-folder"
                onClick={() => save({ output_folder: "" })}
              >
                {t("common.clear")}
              </button>
            )}
            <button
              type="button"
              className="btn btn-small"
              data-testid="choose-folder"
              onClick={() => void pickOutputFolder(save, showToast)}
            >
              {folder ? t("common.change") : t("common.choose")}
            </button>
          </div>
        )}
        {rule === "mirror_tree" && (
          <span className="hint">{keepWords(t("output.mirrorHint"))}</span>
        )}
        <span className="hint">{keepWords(t("diagnostics.singleSaveHint"))}</span>
      </div>

      <div className="setting-block">
        <label className="setting-label" htmlFor="naming-template">
          {t("diagnostics.fileName")}
        </label>
        <div className="template-row">
          <input
            id="naming-template"
            className="text-input mono"
            placeholder="{stem}"
            value={template}
            onFocus={() => (focused.current = template)}
            onChange={(e) => setTemplate(e.target.value)}
            onBlur={(e) => e.target.value !== focused.current && commitTemplate(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && e.currentTarget.value !== focused.current)
                commitTemplate(e.currentTarget.value);
            }}
          />
          {PRESETS.map(([value, hint]) => (
            <button
              key={value}
              type="button"
              className="btn btn-small mono"
              title={t(hint)}
              onClick={() => commitTemplate(value)}
            >
              {value}
            </button>
          ))}
        </div>
        <span className="hint">{keepWords(t("diagnostics.tokens"))}</span>
      </div>

      <div className="setting-block">
        <span className="setting-label">{t("diagnostics.letterCase")}</span>
        <ChoiceGroup
          label={t("diagnostics.nameCase")}
          testId="naming-case"
          value={settings.naming_case}
          onChoose={(value) => save({ naming_case: value })}
          choices={[
            { value: "keep", text: t("diagnostics.keep") },
            { value: "lower", text: t("diagnostics.lowercase") },
            { value: "slug", text: t("diagnostics.slug") },
          ]}
        />
      </div>

      <p className="name-preview" data-testid="name-preview">
        <span className="mono">{NAME_SAMPLE}</span>
        <span aria-hidden="true">→</span>
        <span className="mono name-preview-result">
          {suggestedFileName(NAME_SAMPLE, template, settings.naming_case || "keep")}
        </span>
      </p>

      <Switch
        label={t("diagnostics.openAfter")}
        title={t("diagnostics.openAfterHint")}
        on={settings.open_after_convert}
        testId="open-after"
        onToggle={() => save({ open_after_convert: !settings.open_after_convert })}
      />
    </Section>
  );
}
