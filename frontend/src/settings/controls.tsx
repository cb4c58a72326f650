// Small controls of the settings view: a titled section, a labelled switch, a group of pressed
// buttons and a select with its label.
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

export interface Choice {
  value: string;
  text: string;
  title?: string;
}

/** Buttons of which the one whose value is `value` shows pressed. */
export function ChoiceGroup({
  label,
  choices,
  value,
  onChoose,
  testId,
}: {
  label: string;
  choices: ReadonlyArray<Choice>;
  value: string;
  onChoose: (value: string) => void;
  testId?: string;
}) {
  return (
    <div className="segmented" role="group" aria-label={label} data-testid={testId}>
      {choices.map((c) => (
        <button
          key={c.value}
          type="button"
          data-value={c.value}
          aria-pressed={c.value === value}
          title={c.title}
          onClick={() => onChoose(c.value)}
        >
          {c.text}
        </button>
      ))}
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
