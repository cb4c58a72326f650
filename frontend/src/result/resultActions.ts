// The result view's operations on the shell's result state: view mode, clean-up by rules and
// with a language model, clearing the result, and saving. A reply that arrives after its result
// was replaced or cleared changes nothing.
import { errorText, invoke, type SaveMarkdownArgs } from "../bridge";
import { translate } from "../i18n";
import type { CleanupState, PageStore, SingleResult } from "../shell/pageState";
import type { ShellEnvironment } from "../shell/environment";

export type CleanupMethod = CleanupState["method"];
export type ViewMode = CleanupState["viewMode"];
export type SaveOutcome = "saved" | "cancelled" | "failed";

export function createResultActions(
  store: PageStore,
  env: ShellEnvironment,
  markCleanupSeen: () => Promise<void>,
) {
  // Clean-up calls in flight per result: `running` holds while any is outstanding.
  const outstanding = new WeakMap<SingleResult, number>();
  // The latest call of each kind; an older reply is not applied over a newer one.
  let rulesCall = 0;
  let aiCall = 0;
  let aiCancelRequested = false;

  /** Changes the clean-up state of `result` while it is still the one shown. */
  function patch(result: SingleResult, change: Partial<CleanupState>) {
    store.update((page) =>
      page.singleResult === result ? { cleanup: { ...page.cleanup, ...change } } : {},
    );
  }

  function begin(result: SingleResult) {
    outstanding.set(result, (outstanding.get(result) ?? 0) + 1);
    patch(result, { running: true });
  }

  function end(result: SingleResult, change: Partial<CleanupState>) {
    const left = Math.max(0, (outstanding.get(result) ?? 1) - 1);
    outstanding.set(result, left);
    patch(result, { ...change, running: left > 0 });
  }

  function setViewMode(viewMode: ViewMode) {
    const result = store.get().singleResult;
    if (result) patch(result, { viewMode });
  }

  async function runRuleCleanup(): Promise<void> {
    const { singleResult: result, cleanup } = store.get();
    if (!result) return;
    const call = ++rulesCall;
    begin(result);
    try {
      const reply = await invoke("cleanup_markdown", {
        markdown: result.markdown,
        sourceFormat: result.detectedFormat,
        method: "rules",
        rules: { ...cleanup.rules },
      });
      end(
        result,
        call === rulesCall ? { rulesCleaned: reply.markdown, rulesSummary: reply.summary } : {},
      );
    } catch {
      // The converted text stands as the rules' result; no total is shown.
      end(result, call === rulesCall ? { rulesCleaned: result.markdown, rulesSummary: null } : {});
    }
  }

  /** Runs the model clean-up; the view asks for the cloud confirmation first where needed. */
  async function runAiCleanup(): Promise<void> {
    const result = store.get().singleResult;
    if (!result) return;
    const call = ++aiCall;
    aiCancelRequested = false;
    begin(result);
    let change: Partial<CleanupState>;
    try {
      // Always from the converted text, never from the rules' result.
      const reply = await invoke("cleanup_markdown", {
        markdown: result.markdown,
        sourceFormat: result.detectedFormat,
        method: "ai",
        rules: {},
      });
      change = {
        aiCleaned: reply.markdown,
        aiApplied: reply.llm_applied,
        // The converter's own words; other languages than English say whose they are.
        aiNotice: reply.llm_notice
          ? translate("cleanup.converterNotice", { notice: reply.llm_notice })
          : null,
      };
    } catch (error) {
      change = aiCancelRequested
        ? { aiCleaned: null, aiApplied: false, aiNotice: translate("result.aiCancelled") }
        : {
            aiCleaned: result.markdown,
            aiApplied: false,
            aiNotice: translate("result.aiFailed", { error: errorText(error) }),
          };
    }
    if (call === aiCall) aiCancelRequested = false;
    end(result, call === aiCall ? change : {});
  }

  function cancelAiCleanup() {
    aiCancelRequested = true;
    invoke("cancel_conversion").catch(() => {});
  }

  /** Picks a clean-up method; returns whether anything changed. */
  function chooseCleanupMethod(method: CleanupMethod): boolean {
    const { singleResult: result, cleanup } = store.get();
    if (!result || cleanup.method === method) return false;
    const leavesComparison =
      method === "none" && (cleanup.viewMode === "split" || cleanup.viewMode === "changes");
    patch(result, { method, ...(leavesComparison ? { viewMode: "preview" } : {}) });
    if (method !== "none") void markCleanupSeen();
    if (method === "rules" && cleanup.rulesCleaned === null) void runRuleCleanup();
    return true;
  }

  function toggleCleanupRule(key: string) {
    const { singleResult: result, cleanup } = store.get();
    if (!result) return;
    patch(result, { rules: { ...cleanup.rules, [key]: !cleanup.rules[key] } });
    void runRuleCleanup();
  }

  /** Back to the idle screen. */
  function clearResult() {
    store.update({ singleResult: null, pageError: null });
  }

  /** Saves through the native dialog; the outcome is recorded as a usage event. */
  async function saveResult(
    args: SaveMarkdownArgs & { outputProfile: string },
    detectedFormat: string,
  ): Promise<{ outcome: SaveOutcome; error?: string }> {
    const properties = {
      outputProfile: args.outputProfile,
      format: detectedFormat.toLowerCase() || "unknown",
    };
    try {
      const saved = await invoke("save_markdown", args);
      env.metrics.record(saved ? "output_saved" : "output_save_cancelled", properties);
      return { outcome: saved ? "saved" : "cancelled" };
    } catch (error) {
      env.metrics.record("output_save_failed", properties);
      return { outcome: "failed", error: errorText(error) };
    }
  }

  return {
    setViewMode,
    chooseCleanupMethod,
    toggleCleanupRule,
    runRuleCleanup,
    runAiCleanup,
    cancelAiCleanup,
    clearResult,
    saveResult,
  };
}
