/** A determinate bar at `fraction` (0 to 1), or an indeterminate one when it is null. */
export function ProgressBar({
  fraction,
  label,
  thin = false,
}: {
  fraction: number | null;
  label: string;
  thin?: boolean;
}) {
  const determinate = fraction !== null;
  const value = determinate ? Math.min(1, Math.max(0, fraction)) : 0;
  return (
    <div
      className={`progress${thin ? " progress-thin" : ""}${determinate ? "" : " indeterminate"}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={determinate ? 0 : undefined}
      aria-valuemax={determinate ? 100 : undefined}
      aria-valuenow={determinate ? Math.round(value * 100) : undefined}
    >
      <div
        className="progress-fill"
        style={determinate ? { transform: `scaleX(${value})` } : undefined}
      />
    </div>
  );
}
