// A trailer's yard status as a coloured pill; unknown statuses stay uncoloured.

const COLOURED = new Set(['available', 'empty', 'loaded']);

export function StatusPill({ status }: { status: string }) {
  const shown = status || 'available';
  const colour = COLOURED.has(shown) ? ` status-pill--${shown}` : '';
  return <span className={`status-pill${colour}`}>{shown.charAt(0).toUpperCase() + shown.slice(1)}</span>;
}
