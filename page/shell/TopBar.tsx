// The dark header bar shared by the device access screen and the browser
// notice: the product name with its accent dot, and a note on the right.
export function TopBar({ note }: { note?: string }) {
  return (
    <header className="shell-topbar">
      <span className="shell-brand">
        Trellik<span className="shell-brand-dot">·</span>
      </span>
      {note && <span className="shell-topbar-note">{note}</span>}
    </header>
  );
}
