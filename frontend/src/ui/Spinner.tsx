export function Spinner({ label, size = "md" }: { label?: string; size?: "sm" | "md" }) {
  return (
    <span
      className={`spinner spinner-${size}`}
      role={label ? "status" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    />
  );
}
