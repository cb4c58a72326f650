// The dev server's stand-in for intake and the result view: sample files to stage, a conversion
// that walks through its stages, rule-based clean-up, and saves that always succeed. Clicking the
// drop zone "picks" the sample files. `&open=staging`, `&open=result` or `&open=changes` jump
// there once the page is ready. Never part of a production build.
import { DRAG_DROP, type ConvertResponse } from "../bridge";
import { SUPPORTED_EXTENSIONS } from "../intake/intake";
import { lastSegment } from "../knowledge/text";
import type { FakeBridge } from "../testing/fakeBridge";

const SAMPLES: Record<string, number> = {
  "/samples/quarterly report.pdf": 2_482_113,
  "/samples/notes.html": 18_204,
  "/samples/whiteboard.png": 734_003,
  "/samples/interview.mp3": 12_733_120,
  "/samples/LICENSE": 1_071,
};

const SAMPLE_MARKDOWN = `# Quarterly report

SUMMARY

Revenue grew in every region, with the strongest
growth in the north. The team shipped three
releases.



## Figures

| Region | Growth |
|---|---|
| North | 12% |
| South | 7% |

See the [full data set](https://example.org/data) for details.

\`\`\`text
(cid:12) page footer
\`\`\`
`;

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const extension = (path: string) => {
  const name = lastSegment(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1) : "";
};

export function addIntakeCommands(bridge: FakeBridge): void {
  let cancelled = false;
  bridge.dialogReply = Object.keys(SAMPLES).slice(0, 3);
  bridge
    .on("list_files", ({ paths }) =>
      paths
        .flatMap((p) => (p === "/samples" ? Object.keys(SAMPLES) : [p]))
        .filter((p) => SUPPORTED_EXTENSIONS.includes(extension(p).toLowerCase())),
    )
    .on("stat_files", ({ paths }) =>
      paths.map((path) => ({
        path,
        name: lastSegment(path),
        ext: extension(path).toUpperCase(),
        size: SAMPLES[path] ?? 0,
      })),
    )
    .reply("pick_file", "/samples/notes.html")
    .on("convert_file", async ({ path }): Promise<ConvertResponse> => {
      cancelled = false;
      for (const stage of ["extracting", "converting", "formatting"]) {
        await pause(500);
        if (cancelled) {
          return {
            ok: false,
            result: null,
            error: { code: "CANCELLED", title: "Cancelled", detail: "", suggested_action: "" },
          };
        }
        bridge.emit("convert:progress", { type: "progress", id: "1", stage });
      }
      const format = extension(path).toLowerCase() || "txt";
      return {
        ok: true,
        result: {
          markdown: SAMPLE_MARKDOWN,
          meta: { detected_format: format, converter_path: `markitdown.${format}`, warnings: [] },
        },
        error: null,
      };
    })
    .on("cancel_conversion", () => {
      cancelled = true;
      return null;
    })
    .on("cleanup_markdown", async ({ markdown, rules }) => {
      await pause(300);
      let text = markdown;
      const count = (key: string, pattern: RegExp, by: string) => {
        if (!rules[key]) return { key, label: key, applied: false, changes: 0 };
        const changes = text.match(pattern)?.length ?? 0;
        text = text.replace(pattern, by);
        return { key, label: key, applied: changes > 0, changes };
      };
      const summary = [
        count("strip_cid", /\(cid:\d+\) ?/g, ""),
        count("repair_lines", /(?<=[a-z,])\n(?=[a-z])/g, " "),
        count("collapse_blanks", /\n{3,}/g, "\n\n"),
        count("detect_headings", /^SUMMARY$/gm, "## Summary"),
      ];
      return {
        markdown: text,
        summary: { rules: summary, char_delta: text.length - markdown.length, line_delta: 0 },
        llm_applied: false,
        llm_notice: null,
      };
    })
    .reply("save_markdown", true);
}

/** Moves a ready page to the staging view or a result. */
export function openIntakeView(bridge: FakeBridge, what: string): boolean {
  if (!["staging", "result", "changes"].includes(what)) return false;
  const paths = what === "staging" ? Object.keys(SAMPLES) : ["/samples/quarterly report.pdf"];
  bridge.emit(DRAG_DROP, { paths, position: { x: 0, y: 0 } });
  if (what === "staging") return true;
  const click = (selector: string) => document.querySelector<HTMLElement>(selector)?.click();
  setTimeout(() => click(".convert-row .btn-primary"), 200);
  if (what === "changes") {
    setTimeout(() => click(".cleanup-bar .segmented button:nth-child(2)"), 2200);
    setTimeout(() => click(".result-head .segmented button:nth-child(4)"), 2800);
  }
  return true;
}
