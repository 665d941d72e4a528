// The desktop program defines a read-only global flag in every page it
// serves; its presence (and value true) is the page's sign that it runs
// inside the installed application and may call the native commands.
declare global {
  interface Window {
    __TRELLIK_INSTALLED_APP__?: boolean;
  }
}

export function isInstalledApp(): boolean {
  return typeof window !== 'undefined' && window.__TRELLIK_INSTALLED_APP__ === true;
}
