// What a list shows when nothing is in it: a title and a hint.

export function EmptyState({ title, hint }: { title: string; hint: string }) {
  return (
    <div className="empty-state">
      <strong>{title}</strong>
      <p>{hint}</p>
    </div>
  );
}
