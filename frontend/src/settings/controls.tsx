// Small controls of the settings view: a titled section, a labelled switch and a field with its
// label.
import { useId, type ReactNode } from "react";

export function Section({
  title,
  children,
  className = "",
}: {
  title: string;
  children: ReactNode;
  className?: string;
}) {
  const id = useId();
  return (
    <section className={`card settings-section ${className}`} aria-labelledby={id}>
      <h3 id={id}>{title}</h3>
      {children}
    </section>
  );
}

export function Switch({
  label,
  title,
  on,
  onToggle,
  testId,
}: {
  label: string;
  title?: string;
  on: boolean;
  onToggle: () => void;
  testId?: string;
}) {
  const id = useId();
  return (
    <div className="switch-row" title={title}>
      <span id={id} className="switch-label">
        {label}
      </span>
      <button
        type="button"
        role="switch"
        className="switch"
        aria-checked={on}
        aria-labelledby={id}
        title={title}
        data-testid={testId}
        onClick={onToggle}
      >
        <span className="switch-knob" />
      </button>
    </div>
  );
}

export function Field({
  label,
  children,
  inline = false,
}: {
  label: string;
  children: (id: string) => ReactNode;
  inline?: boolean;
}) {
  const id = useId();
  return (
    <div className={`field${inline ? " inline" : ""}`}>
      <label htmlFor={id} className="field-label">
        {label}
      </label>
      {children(id)}
    </div>
  );
}
