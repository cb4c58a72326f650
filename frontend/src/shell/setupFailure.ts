// The error screen's text. The native side words a failed set-up or environment check in English:
// a sentence, often advice, and often the system's own detail. English shows that text as it
// came; other languages show the page's sentence and advice for each failure the page knows, and
// the native text for one it does not. The detail always stays as the system wrote it, after the
// page's own label.
import type { MessageKey, Params, Translator } from "../i18n";

/** Where the native side puts the technical detail after a failure's sentence. */
export const DETAIL_MARK = "\n\nDetail: ";

interface KnownFailure {
  /** The native text; its named groups fill the headline's placeholders, `detail` the detail. */
  native: RegExp;
  headline: MessageKey;
  advice?: MessageKey;
}

const KNOWN_FAILURES: readonly KnownFailure[] = [
  {
    native:
      /^Could not download setup tools\.\n\nCheck your internet connection and try again\.\n\nDetail: (?<detail>[^]*)$/,
    headline: "provision.error.download",
    advice: "provision.advice.internet",
  },
  {
    native:
      /^Could not remove the old Python environment \(files may be in use\)\.\n\nClose the app fully and try again\.\n\nDetail: (?<detail>[^]*)$/,
    headline: "provision.error.removeVenv",
    advice: "provision.advice.closeApp",
  },
  {
    native:
      /^Could not remove old setup tools\.\n\nClose the app fully and try again\.\n\nDetail: (?<detail>[^]*)$/,
    headline: "provision.error.removeTools",
    advice: "provision.advice.closeApp",
  },
  {
    native:
      /^Python 3\.12 could not be downloaded\. Check your internet connection and try again\.\n\nDetail: (?<detail>[^]*)$/,
    headline: "provision.error.pythonDownload",
    advice: "provision.advice.internet",
  },
  {
    native: /^Could not create Python environment\.\n\nDetail: (?<detail>[^]*)$/,
    headline: "provision.error.createVenv",
  },
  {
    native:
      /^Packages could not be downloaded\. Check your internet connection and try again\.\n\nDetail: (?<detail>[^]*)$/,
    headline: "provision.error.packagesDownload",
    advice: "provision.advice.internet",
  },
  {
    native: /^Package installation failed\.\n\nDetail: (?<detail>[^]*)$/,
    headline: "provision.error.packagesInstall",
  },
  { native: /^Could not run setup tool: (?<detail>[^]*)$/, headline: "provision.error.runTool" },
  { native: /^Setup tool error: (?<detail>[^]*)$/, headline: "provision.error.toolFailed" },
  {
    native:
      /^Cannot create app data folder at (?<folder>[^]*)\.\n\nCheck that you have write permission\.\n\nDetail: (?<detail>[^]*)$/,
    headline: "provision.error.dataFolder",
    advice: "provision.advice.permission",
  },
  {
    native:
      /^(?:State serialise error|Cannot write setup state|Cannot finalise setup state): (?<detail>[^]*)$/,
    headline: "provision.error.saveState",
  },
  {
    native: /^Cannot locate app resources: (?<detail>[^]*)$/,
    headline: "provision.error.resources",
  },
  {
    native: /^(?<name>[^]+) not found at (?<path>[^]+)\.\n\nRe-install the app to fix this\.$/,
    headline: "provision.error.missingResource",
    advice: "provision.advice.reinstall",
  },
  { native: /^Internal error: (?<detail>[^]*)$/, headline: "provision.error.internal" },
  {
    native: /^Python environment not found\. Click Repair to reinstall\.$/,
    headline: "provision.error.noEnvironment",
    advice: "provision.advice.repair",
  },
];

/** The screen's text in two parts: the page's words, then the system's detail (or none). */
export interface FailureText {
  lead: string;
  detail: string | null;
}

/** The native text with its detail label in the page's language. */
function labelled(t: Translator, text: string): FailureText {
  const mark = text.indexOf(DETAIL_MARK);
  if (mark < 0) return { lead: text, detail: null };
  return {
    lead: `${text.slice(0, mark)}\n\n${t("error.detail")}`,
    detail: text.slice(mark + DETAIL_MARK.length),
  };
}

export function setupFailureText(t: Translator, text: string): FailureText {
  if (t.locale === "en") return labelled(t, text);
  for (const failure of KNOWN_FAILURES) {
    const found = failure.native.exec(text);
    if (!found) continue;
    const { detail, ...names } = found.groups ?? {};
    const params: Params = names;
    const sentences = [t(failure.headline, params), failure.advice && t(failure.advice)];
    const lead = sentences.filter(Boolean).join("\n\n");
    // An empty detail (a tool that wrote nothing) gets no label either.
    if (!detail) return { lead, detail: null };
    return { lead: `${lead}\n\n${t("error.detail")}`, detail };
  }
  return labelled(t, text);
}
