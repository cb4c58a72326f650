import type { FileInfo, RagSettings } from "../bridge";
import { useTranslate } from "../i18n";
import { isAudioExtension, isImageExtension, totalSize } from "./intake";
import { ChoiceGroup } from "../ui/ChoiceGroup";
import { Figures } from "../ui/Figures";
import { keepWords } from "../ui/words";

export const OUTPUT_PROFILES = ["standard", "rag", "obsidian"] as const;

const PROFILE_TEXT = {
  standard: ["profile.standard", "profile.standardHelp"],
  rag: ["profile.rag", "profile.ragHelp"],
  obsidian: ["profile.obsidian", "profile.obsidianHelp"],
} as const;

/** A recipe field counted in characters: its label, the number and the unit. */
function CharacterCount({
  label,
  min,
  max,
  step,
  value,
  onValue,
}: {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onValue: (value: number) => void;
}) {
  const t = useTranslate();
  return (
    <label className="recipe-field">
      <span className="recipe-field-label">{label}</span>
      <span className="number-field">
        <input
          type="number"
          min={min}
          max={max}
          step={step}
          value={value}
          onChange={(e) => onValue(Number(e.target.value))}
        />
        <span className="unit">{t("rag.characters")}</span>
      </span>
    </label>
  );
}

/**
 * The staging view's pre-flight: figures over the staged files, where the content goes, the
 * output purpose and, for knowledge packages, the chunking recipe. Every change is saved.
 */
export function WorkflowPanel({
  files,
  profile,
  recipe,
  cloud,
  onProfile,
  onRecipe,
}: {
  files: FileInfo[];
  profile: string;
  recipe: RagSettings;
  cloud: boolean;
  onProfile: (profile: string) => void;
  /** The recipe with one value replaced; the shell normalises and saves it. */
  onRecipe: (recipe: RagSettings) => void;
}) {
  const t = useTranslate();
  const bytes = files.reduce((sum, f) => sum + (f.size > 0 ? f.size : 0), 0);
  const figures: [string, string | number][] = [
    [t("workflow.files"), files.length],
    [t("workflow.totalSize"), totalSize(bytes)],
    [t("workflow.ocrItems"), files.filter((f) => isImageExtension(f.ext)).length],
    [t("workflow.audioItems"), files.filter((f) => isAudioExtension(f.ext)).length],
  ];
  const maxOverlap = Math.min(600, Math.floor(recipe.chunkSize / 2));

  return (
    <section className="card workflow-panel" aria-labelledby="workflow-title">
      <div className="workflow-head">
        <div>
          <h3 id="workflow-title">{t("workflow.preflight")}</h3>
          <p className="hint">{keepWords(t("workflow.preflightHelp"))}</p>
        </div>
        <span className={`route-badge${cloud ? " cloud" : ""}`} data-testid="data-route">
          <span className="dot" aria-hidden="true" />
          {cloud ? t("workflow.cloudAi") : t("workflow.localOnly")}
        </span>
      </div>

      <Figures figures={figures} />

      <div className="workflow-section">
        <h4 id="profile-title">{t("profile.title")}</h4>
        <div className="profile-choices" role="group" aria-labelledby="profile-title">
          {OUTPUT_PROFILES.map((p) => (
            <button
              key={p}
              type="button"
              className="profile-choice"
              aria-pressed={profile === p}
              onClick={() => onProfile(p)}
            >
              <strong>{t(PROFILE_TEXT[p][0])}</strong>
              <span className="hint">{keepWords(t(PROFILE_TEXT[p][1]))}</span>
            </button>
          ))}
        </div>
      </div>

      {profile === "rag" && (
        <div className="workflow-section recipe" data-testid="rag-recipe">
          <div className="recipe-head">
            <h4>{t("rag.recipe")}</h4>
            <span className="tag">{t("rag.saved")}</span>
          </div>
          <p className="hint">{keepWords(t("rag.recipeHelp"))}</p>
          <div className="recipe-fields">
            <div className="recipe-field">
              <span className="recipe-field-label" id="strategy-label">
                {t("rag.strategy")}
              </span>
              <ChoiceGroup
                labelledBy="strategy-label"
                value={recipe.chunkStrategy}
                onChoose={(s) => onRecipe({ ...recipe, chunkStrategy: s })}
                choices={[
                  { value: "balanced", text: t("rag.balanced") },
                  { value: "headings", text: t("rag.headings") },
                ]}
              />
            </div>
            <CharacterCount
              label={t("rag.chunkSize")}
              min={400}
              max={4000}
              step={100}
              value={recipe.chunkSize}
              onValue={(chunkSize) => onRecipe({ ...recipe, chunkSize })}
            />
            <CharacterCount
              label={t("rag.overlap")}
              min={0}
              max={maxOverlap}
              step={20}
              value={recipe.chunkOverlap}
              onValue={(chunkOverlap) => onRecipe({ ...recipe, chunkOverlap })}
            />
          </div>
          <label className="check-row">
            <input type="checkbox" checked readOnly disabled />
            <span>
              <strong>{t("rag.manifest")}</strong>
              <span className="hint">{keepWords(t("rag.manifestHelp"))}</span>
            </span>
          </label>
        </div>
      )}
    </section>
  );
}
