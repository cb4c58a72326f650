// @vitest-environment node
import { describe, expect, it } from "vitest";
import { suggestedFileName } from "./naming";
import { formatUtcDate } from "./text";

const MARCH_1 = new Date("2026-03-01T08:00:00Z");

describe("suggested file name", () => {
  it.each([
    ["C:\\in\\Q3 Report.PDF", "{stem}-{ext}-{date}", "keep", "Q3 Report-pdf-2026-03-01.md"],
    ["C:\\in\\Q3 Report.PDF", "{stem}", "slug", "q3-report.md"],
    ["/in/Annual Report: Final?.docx", "{stem}", "slug", "annual-report-final.md"],
    ["/in/Q3 Report.PDF", "  {stem}_{date}  ", "lower", "q3 report_2026-03-01.md"],
    ["notes.html", "{stem}-{ext}", "keep", "notes-html.md"],
    ["/in/Q3 Report.pdf", "{stem}/{ext}", "keep", "Q3 Report-pdf.md"],
    ["/in/a.pdf", "{title}", "keep", "{title}.md"],
    ["/in/a.pdf", "   ", "keep", "a.md"],
    ["/in/report....pdf", "{stem}", "keep", "report.md"],
    ["/in/a.pdf", "...", "keep", "output.md"],
    ["/in/a.pdf", "!!!", "slug", "output.md"],
    // Only ASCII letters and digits survive "slug" in the page.
    ["/in/年度报告 2026.pdf", "{stem}", "slug", "2026.md"],
    ["/in/报告.pdf", "{stem}", "slug", "output.md"],
    ["/in/报告.pdf", "{stem}", "keep", "报告.md"],
    // No guard for reserved device names.
    ["/in/CON.pdf", "{stem}", "keep", "CON.md"],
    ["/in/con.pdf", "{stem}", "Lower", "con.md"],
    ["/in/.notes", "{stem}", "keep", ".notes.md"],
    ["/in/", "{stem}", "keep", "output.md"],
    ["/in/a{ext}.pdf", "{stem}", "keep", "apdf.md"],
    ["/in/cost $&.pdf", "{stem}", "keep", "cost $&.md"],
    ["/in/a\tb|c.pdf", "<{stem}>", "keep", "-a-b-c-.md"],
    // Trimmed of White_Space (U+0085 included), after the replacements.
    ["/in/\u0085\u3000a .\u00a0.pdf", "{stem}", "keep", "a.md"],
    ["/in/\ufeffa.pdf", "{stem}", "keep", "\ufeffa.md"],
  ])("%j with %j (%s) suggests %j", (name, template, namingCase, expected) => {
    expect(suggestedFileName(name, template, namingCase, MARCH_1)).toBe(expected);
  });
});

describe("UTC date", () => {
  it.each([
    ["2026-03-01T00:00:00Z", "2026-03-01"],
    ["2026-02-28T23:59:59.999Z", "2026-02-28"],
    ["1969-12-31T12:00:00Z", "1970-01-01"],
    ["0999-05-06T00:00:00Z", "1970-01-01"],
  ])("%s is %s", (instant, day) => {
    expect(formatUtcDate(new Date(instant))).toBe(day);
  });
});
