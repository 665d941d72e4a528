// Offers in-memory content as a download under a given name. The object URL
// that carries it is released a second after the download starts, which is
// long enough for the web view to have taken the content.
export const RELEASE_DELAY_MS = 1000;

export function downloadFile(name: string, content: BlobPart, type: string): void {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), RELEASE_DELAY_MS);
}
