// The knowledge pack's quality report: the grade, its figures and warnings.
import { useTranslate } from "../i18n";
import type { KnowledgePackageBuild } from "../knowledge";
import { Figures } from "../ui/Figures";
import { keepWords } from "../ui/words";

export function QualityReport({ pack }: { pack: KnowledgePackageBuild }) {
  const t = useTranslate();
  const { report } = pack;
  const tone = report.grade === "poor" ? "bad" : report.grade === "review" ? "warn" : "ok";
  const figures: [string, string][] = [
    [t("rag.score"), String(report.score)],
    [t("rag.chunks"), String(report.chunks)],
    [t("rag.average"), t("rag.averageChars", { count: report.averageChunk })],
    [t("rag.traceability"), `${report.traceabilityCoverage}%`],
    [t("rag.sourceAnchors"), `${report.anchorCoverage}%`],
  ];
  return (
    <section className="card quality-report" aria-label={t("rag.report")}>
      <div className="quality-head">
        <div>
          <h3>{t("rag.report")}</h3>
          <p className="hint">{keepWords(t("rag.reportHelp"))}</p>
        </div>
        <span className={`badge tone-${tone}`} data-testid="quality-grade">
          {report.score}/100 · {t.key(`rag.grade.${report.grade}`)}
        </span>
      </div>
      <Figures figures={figures} />
      {report.warnings.length > 0 && (
        <ul className="quality-warnings">
          {report.warnings.map((id) => (
            <li key={id}>{t.key(`rag.warning.${id}`)}</li>
          ))}
        </ul>
      )}
      <p className="hint">{keepWords(t("rag.embeddingNotice"))}</p>
      <p className="hint">{keepWords(t("rag.packageContents"))}</p>
    </section>
  );
}
