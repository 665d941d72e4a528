// One message slot's line. An empty slot takes no room.

export function StatusLine({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p className="status-line" role="status">
      {text}
    </p>
  );
}
