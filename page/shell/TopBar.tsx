// The dark header bar shared by the device access screen and the browser
// notice: the product name with its accent dot, and a note on the right.
export function TopBar({ note }: { note?: string }) {
  return (
    <header className="topbar">
      <span className="brand">
        Trellik<span className="brand-dot">·</span>
      </span>
      {note && <span className="topbar-note">{note}</span>}
    </header>
  );
}
