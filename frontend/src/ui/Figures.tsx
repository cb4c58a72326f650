/** Labelled figures as a definition list, one label and value per row. */
export function Figures({ figures }: { figures: [string, string | number][] }) {
  return (
    <dl className="figures">
      {figures.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
