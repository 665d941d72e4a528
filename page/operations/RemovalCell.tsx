// The "Actions" cell of a removable row: "Remove" opens an inline
// confirmation (one row at a time, kept by the table), whose "Confirm Remove"
// runs the removal and "Cancel" closes it.

export interface RemovalCellProps {
  pending: boolean;
  busy: boolean;
  /** The confirmation's question. */
  prompt: string;
  /** Label of the confirm button while the removal runs; unchanged when not given. */
  busyLabel?: string;
  removeLabel?: string;
  onRemove(): void;
  onConfirm(): void;
  onCancel(): void;
}

export function RemovalCell({
  pending,
  busy,
  prompt,
  busyLabel,
  removeLabel,
  onRemove,
  onConfirm,
  onCancel,
}: RemovalCellProps) {
  if (!pending) {
    return (
      <button
        type="button"
        className="button button--ghost"
        aria-label={removeLabel}
        disabled={busy}
        onClick={onRemove}
      >
        Remove
      </button>
    );
  }
  return (
    <div className="confirm-row">
      <span>{prompt}</span>
      <button type="button" className="button button--danger" disabled={busy} onClick={onConfirm}>
        {busy && busyLabel ? busyLabel : 'Confirm Remove'}
      </button>
      <button type="button" className="button button--ghost" disabled={busy} onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}
