// What the desktop program tells the page about a download it saved: the
// program picks the folder and, instead of overwriting, a numbered name
// ("report (1).csv"), so only it knows where the file went. It dispatches
// the window event "trellik-download" once per download; browsers send none
// and show their own download list.

export const DOWNLOAD_EVENT = 'trellik-download';

export type SavedFile =
  | { requestedName: string; saved: true; fileName: string; folder: string }
  | { requestedName: string; saved: false; message: string };

/** The event's detail when it has the expected shape; null for anything else. */
export function readSavedFile(detail: unknown): SavedFile | null {
  if (detail === null || typeof detail !== 'object') return null;
  const d = detail as Record<string, unknown>;
  if (typeof d.requestedName !== 'string') return null;
  if (d.saved === true && typeof d.fileName === 'string' && typeof d.folder === 'string') {
    return { requestedName: d.requestedName, saved: true, fileName: d.fileName, folder: d.folder };
  }
  if (d.saved === false && typeof d.message === 'string') {
    return { requestedName: d.requestedName, saved: false, message: d.message };
  }
  return null;
}

export function savingText(name: string): string {
  return `Saving ${name}…`;
}

export function savedText(file: SavedFile): string {
  return file.saved
    ? `Saved ${file.fileName} in ${file.folder}`
    : `${file.requestedName} was not saved: ${file.message || 'the download failed.'}`;
}

/** Calls `listener` for each download the desktop program reports; returns the unsubscribe. */
export function onSavedFile(listener: (file: SavedFile) => void): () => void {
  const handle = (event: Event) => {
    const file = readSavedFile((event as CustomEvent).detail);
    if (file) listener(file);
  };
  window.addEventListener(DOWNLOAD_EVENT, handle);
  return () => window.removeEventListener(DOWNLOAD_EVENT, handle);
}
