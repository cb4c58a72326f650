// The result view hosted by the shell: a placeholder until its own work lands.
import type { ViewProps } from "../shell/viewProps";

export function ResultView({ page }: ViewProps) {
  return (
    <section className="view placeholder-view" data-view="result">
      <h2>{page.sourceStem}</h2>
    </section>
  );
}
