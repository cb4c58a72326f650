// The result view's derived values: which text is current, what the chosen output profile makes
// of it, and the name a save suggests. Pure functions of the shell's state and the settings.
import type { AppConfig, CleanupSummary, RagSettings } from "../bridge";
import {
  applyOutputProfile,
  buildKnowledgePackage,
  suggestedFileName,
  type KnowledgePackageBuild,
} from "../knowledge";
import type { Translator } from "../i18n";
import type { CleanupState, SingleResult } from "../shell/pageState";
import { knowledgeSettings, outputProfileInForce } from "../shell/viewRules";

/** What the result view takes from the settings, with the defaults it uses without them. */
export interface ResultSettings {
  extractImages: boolean;
  namingTemplate: string;
  namingCase: string;
  llmMode: string;
  cleanupSeen: boolean;
  outputProfile: string;
  ragSettings: RagSettings;
}

export function resultSettings(settings: AppConfig | null): ResultSettings {
  return {
    extractImages: settings?.extract_images ?? true,
    namingTemplate: settings?.naming_template ?? "{stem}",
    namingCase: settings?.naming_case ?? "keep",
    llmMode: settings?.llm_mode ?? "off",
    cleanupSeen: settings?.cleanup_seen ?? true,
    outputProfile: outputProfileInForce(settings),
    ragSettings: knowledgeSettings(settings),
  };
}

/** The clean-up method's text, or null when the method is "none" or has not produced one. */
export function cleanedText(cleanup: CleanupState): string | null {
  if (cleanup.method === "rules") return cleanup.rulesCleaned;
  if (cleanup.method === "ai") return cleanup.aiCleaned;
  return null;
}

export function hasCleaned(cleanup: CleanupState): boolean {
  return cleanup.method !== "none" && cleanedText(cleanup) !== null;
}

export function currentText(result: SingleResult, cleanup: CleanupState): string {
  return cleanedText(cleanup) ?? result.markdown;
}

/** The source path; without one, the stem with the detected format as its extension. */
export function sourceName(sourcePath: string, stem: string, detectedFormat: string): string {
  if (sourcePath) return sourcePath;
  return `${stem}.${detectedFormat.toLowerCase() || "document"}`;
}

/** The save name: {stem} and {ext} come from the stem and the detected format. */
export function resultSuggestedName(
  stem: string,
  detectedFormat: string,
  template: string,
  namingCase: string,
  now?: Date,
): string {
  return suggestedFileName(`${stem}.${detectedFormat.toLowerCase()}`, template, namingCase, now);
}

export interface Displayed {
  /** The text shown, copied and saved, front matter included. */
  text: string;
  /** The knowledge package, for the profile "rag" only. */
  pack: KnowledgePackageBuild | null;
}

/** The current text under the output profile in force. */
export function displayedText(
  text: string,
  name: string,
  profile: string,
  rag: RagSettings,
  warnings: string[],
  now: Date = new Date(),
): Displayed {
  if (profile === "rag") {
    const pack = buildKnowledgePackage(text, name, rag, warnings, now);
    return { text: pack.markdown, pack };
  }
  return { text: applyOutputProfile(text, name, profile, now), pack: null };
}

/** The changes of the rules that ran, as the rules panel totals them. */
export function appliedChanges(summary: CleanupSummary): number {
  return summary.rules.reduce((sum, rule) => sum + (rule.applied ? rule.changes : 0), 0);
}

/** A rule's own change count from a summary, 0 when the summary does not list it. */
export function ruleChanges(summary: CleanupSummary, key: string): number {
  return summary.rules.find((rule) => rule.key === key)?.changes ?? 0;
}

/** A count written the way the page's language writes numbers. */
export function formatCount(t: Translator, n: number): string {
  return new Intl.NumberFormat(t.locale).format(n);
}
