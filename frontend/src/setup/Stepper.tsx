import { CheckIcon } from "../ui/icons";

export interface Step {
  title: string;
  description?: string;
}

type StepState = "complete" | "active" | "pending";

/** A row of steps: those before `current` (or all, once done) complete, `current` active. */
export function Stepper({
  steps,
  current,
  done,
}: {
  steps: Step[];
  current: number;
  done: boolean;
}) {
  return (
    <ol className="stepper">
      {steps.map((step, index) => {
        const state: StepState =
          done || index < current ? "complete" : index === current ? "active" : "pending";
        return (
          <li key={index} className="step" data-state={state}>
            <span
              className="step-connector before"
              data-filled={index > 0 && index <= current}
              aria-hidden="true"
            />
            <span className="step-marker" aria-hidden="true">
              {state === "complete" ? (
                <CheckIcon />
              ) : state === "active" ? (
                <span className="step-pulse" />
              ) : (
                index + 1
              )}
            </span>
            <span
              className="step-connector after"
              data-filled={index < current}
              aria-hidden="true"
            />
            <span className="step-text">
              <span className="step-title">{step.title}</span>
              {step.description && <span className="step-description">{step.description}</span>}
            </span>
          </li>
        );
      })}
    </ol>
  );
}
