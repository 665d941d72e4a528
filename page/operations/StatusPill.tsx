// A trailer's yard status as a coloured pill; unknown statuses stay uncoloured.

const COLOURED = new Set(['available', 'empty', 'loaded']);

export function StatusPill({ status }: { status: string }) {
  const shown = status || 'available';
  const colour = COLOURED.has(shown) ? ` status-pill--${shown}` : '';
  const label = shown.charAt(0).toUpperCase() + shown.slice(1);
  // An unknown status can be long; the pill clips it and the tooltip has it whole.
  return (
    <span className={`status-pill${colour}`} title={label}>
      {label}
    </span>
  );
}
