import { useState } from "react";
import { useTranslate, wordSpace } from "../i18n";
import { suggestedFileName } from "../knowledge";
import { knowledgeSettings, outputProfileInForce } from "../shell/viewRules";
import { ChoiceGroup } from "../ui/ChoiceGroup";
import { CleanupMethodPicker, CleanupRuleList } from "./CleanupControls";
import { CloudPrivacyDialog } from "./CloudPrivacyDialog";
import { chooseFiles, chooseFolder } from "./dialogs";
import { chipSize, needsHeavyProcessing } from "./intake";
import type { ViewProps } from "../shell/viewProps";
import { useWindowDrops } from "./useWindowDrops";
import { WorkflowPanel } from "./WorkflowPanel";
import { keepWords } from "../ui/words";

const OUTPUT_RULES = [
  ["next_to_source", "output.next", "output.nextHelp"],
  ["fixed_folder", "output.folder", "output.folderHelp"],
  ["mirror_tree", "output.mirror", "output.mirrorHelp"],
] as const;

/** The staged files, their pre-flight and output set-up, and Convert. */
export function StagingView({ page, shell }: ViewProps) {
  const t = useTranslate();
  const [dragOver, setDragOver] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const [asking, setAsking] = useState(false);

  useWindowDrops({
    drop: (paths) => {
      setDragOver(false);
      if (paths.length > 0) void shell.addPaths(paths);
    },
    enter: () => setDragOver(true),
    leave: () => setDragOver(false),
  });

  const { stagedFiles: files, outputSetup: setup, settings } = page;
  const count = files.length;
  const llmMode = settings?.llm_mode ?? "off";
  const aiAvailable = llmMode === "local" || llmMode === "api";
  const cloud = llmMode === "api" && (!!settings?.llm_conversion || setup.method === "ai");
  const heavy = files.filter(needsHeavyProcessing).length;

  function convert() {
    void shell.convertStagedFiles(setup.outputFolder, setup.outputRule, {
      method: setup.method,
      rules: setup.rules,
    });
  }

  function onConvert() {
    if (cloud && !confirmed) setAsking(true);
    else convert();
  }

  async function pickOutputFolder() {
    const folder = await chooseFolder();
    if (folder) shell.setOutputSetup({ outputFolder: folder });
  }

  return (
    <section className="view staging-view" data-view="staging">
      <div className="staging-head">
        <h2>{count === 1 ? t("staging.ready.one") : t("staging.ready.many", { count })}</h2>
        <button
          type="button"
          className="link-button"
          title={t("staging.removeAll")}
          onClick={shell.clearStagedFiles}
        >
          {t("staging.clearAll")}
        </button>
      </div>

      <ul className={`chips${dragOver ? " drag-over" : ""}`} data-testid="staged-files">
        {files.map((file) => (
          <li key={file.path} className="chip" data-path={file.path}>
            <span className="chip-type">{file.ext || t("staging.fileType")}</span>
            <span className="chip-name" title={file.path}>
              {file.name}
            </span>
            <span className="chip-size">{chipSize(file.size)}</span>
            <button
              type="button"
              className="chip-remove"
              aria-label={t("staging.remove", { name: file.name })}
              onClick={() => shell.removeStagedFile(file.path)}
            >
              ×
            </button>
          </li>
        ))}
      </ul>

      <p className="add-more">
        {t("staging.addMore")}
        {wordSpace(t.locale)}
        <button
          type="button"
          className="link-button"
          onClick={() => void chooseFiles(t).then(shell.addPaths)}
        >
          {t("staging.chooseFiles")}
        </button>
        {/* English sets the two links side by side; Chinese joins them with its "or". */}
        {t.locale === "en" ? " " : t("drop.hint.before")}
        <button
          type="button"
          className="link-button"
          onClick={() =>
            void chooseFolder().then((folder) => shell.addPaths(folder ? [folder] : []))
          }
        >
          {t("staging.chooseFolder")}
        </button>
      </p>

      <WorkflowPanel
        files={files}
        profile={outputProfileInForce(settings)}
        recipe={knowledgeSettings(settings)}
        cloud={cloud}
        onProfile={(profile) =>
          settings && void shell.saveSetting({ ...settings, output_profile: profile })
        }
        onRecipe={(recipe) => void shell.saveRagRecipe(recipe)}
      />

      {count > 1 && (
        <>
          <section className="card staging-section" aria-labelledby="save-output-title">
            <h3 id="save-output-title">{t("staging.saveOutput")}</h3>
            <ChoiceGroup
              label={t("diagnostics.outputRule")}
              value={setup.outputRule}
              onChoose={(outputRule) => shell.setOutputSetup({ outputRule })}
              choices={OUTPUT_RULES.map(([rule, label, help]) => ({
                value: rule,
                text: t(label),
                title: t(help),
              }))}
            />
            {setup.outputRule !== "next_to_source" && (
              <div className="folder-row">
                <span
                  className={`folder-path${setup.outputFolder ? "" : " muted"}`}
                  title={setup.outputFolder ?? undefined}
                >
                  {setup.outputFolder ?? t("output.noFolder")}
                </span>
                {setup.outputFolder && (
                  <button
                    type="button"
                    className="btn btn-small btn-ghost"
                    onClick={() => shell.setOutputSetup({ outputFolder: null })}
                  >
                    {t("common.clear")}
                  </button>
                )}
                <button type="button" className="btn btn-small" onClick={pickOutputFolder}>
                  {setup.outputFolder ? t("common.change") : t("staging.chooseFolder")}
                </button>
              </div>
            )}
            {setup.outputRule === "mirror_tree" && (
              <p className="hint">{keepWords(t("output.mirrorHint"))}</p>
            )}
            <p className="named-line">
              <span className="muted">{t("output.named")}</span>{" "}
              <code data-testid="named">
                {suggestedFileName(
                  files[0].name,
                  settings?.naming_template ?? "{stem}",
                  settings?.naming_case ?? "keep",
                )}
              </code>{" "}
              <button
                type="button"
                className="link-button"
                title={t("output.changeNaming")}
                onClick={() => shell.openSettings(null)}
              >
                {t("common.change")}
              </button>
            </p>
          </section>

          <section className="card staging-section" aria-labelledby="staging-cleanup-title">
            <div className="section-title-row">
              <h3 id="staging-cleanup-title">{t("cleanup.title")}</h3>
              {settings && !settings.cleanup_seen && setup.method === "none" && (
                <span className="badge badge-new">{t("common.new")}</span>
              )}
            </div>
            <CleanupMethodPicker
              value={setup.method}
              aiAvailable={aiAvailable}
              onChoose={(method) => {
                shell.setOutputSetup({ method });
                if (method !== "none") void shell.markCleanupSeen();
              }}
            />
            {setup.method === "rules" && (
              <CleanupRuleList
                rules={setup.rules}
                onToggle={(key) =>
                  shell.setOutputSetup({ rules: { ...setup.rules, [key]: !setup.rules[key] } })
                }
              />
            )}
            {setup.method === "ai" && llmMode === "api" && (
              <p className="warning-line">⚠ {t("staging.costWarning", { count })}</p>
            )}
          </section>
        </>
      )}

      {heavy > 0 && (
        <p className="heavy-notice">
          {heavy === 1 ? t("staging.heavy.one") : t("staging.heavy.many", { count: heavy })}
        </p>
      )}

      <div className="convert-row">
        <button type="button" className="btn btn-primary btn-large" onClick={onConvert}>
          {t("staging.convert")}
        </button>
      </div>

      {asking && (
        <CloudPrivacyDialog
          count={count}
          onCancel={() => setAsking(false)}
          onAllow={() => {
            setAsking(false);
            setConfirmed(true);
            convert();
          }}
        />
      )}
    </section>
  );
}
