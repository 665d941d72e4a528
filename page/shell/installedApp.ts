// The desktop program defines a read-only global flag in every page it
// serves; its presence (and value true) is the page's sign that it runs
// inside the installed application and may call the native commands.
declare global {
  interface Window {
    __TRELLIK_INSTALLED_APP__?: boolean;
    __TRELLIK_BACKEND_URL__?: string;
    __TRELLIK_DEVICE_PLATFORM__?: string;
  }
}

/**
 * The device type a new machine asks approval as: "android" where the
 * tablet shell says so, else "windows" (the desktop program).
 */
export function hostDevicePlatform(): 'windows' | 'android' {
  return typeof window !== 'undefined' && window.__TRELLIK_DEVICE_PLATFORM__ === 'android'
    ? 'android'
    : 'windows';
}

/**
 * The backend origin the desktop program was set to (its settings files),
 * defined beside the installed-app flag; undefined outside the program.
 */
export function hostBackendUrl(): string | undefined {
  if (typeof window === 'undefined') return undefined;
  const url = window.__TRELLIK_BACKEND_URL__;
  return typeof url === 'string' && url !== '' ? url : undefined;
}

export function isInstalledApp(): boolean {
  return typeof window !== 'undefined' && window.__TRELLIK_INSTALLED_APP__ === true;
}
