// A row of pressed buttons, one per choice, of which the one whose value is `value` shows pressed.

export interface Choice<T extends string = string> {
  value: T;
  text: string;
  title?: string;
  disabled?: boolean;
}

/**
 * Named by `label` or by the element `labelledBy` points at; with neither, the buttons are not
 * grouped on their own (an enclosing element names them).
 */
export function ChoiceGroup<T extends string>({
  label,
  labelledBy,
  choices,
  value,
  onChoose,
  testId,
}: {
  label?: string;
  labelledBy?: string;
  choices: ReadonlyArray<Choice<T>>;
  value: string;
  onChoose: (value: T) => void;
  testId?: string;
}) {
  const named = label !== undefined || labelledBy !== undefined;
  return (
    <div
      className="segmented"
      role={named ? "group" : undefined}
      aria-label={label}
      aria-labelledby={labelledBy}
      data-testid={testId}
    >
      {choices.map((c) => (
        <button
          key={c.value}
          type="button"
          data-value={c.value}
          disabled={c.disabled}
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
