// In-memory file storage for background layer tests: objects by path with
// their custom metadata, failures to inject per path, a journal of every
// operation, and object URLs that are counted so tests can see them released.
import { OBJECT_NOT_FOUND, type BackgroundStorage, type ObjectUrls } from '../yardBackgrounds';

export interface StoredFile {
  blob: Blob;
  metadata: Record<string, string>;
}

export interface FakeStorage extends BackgroundStorage {
  files: Map<string, StoredFile>;
  /** A failure to answer for any operation on the path. */
  failures: Map<string, unknown>;
  journal: string[];
}

export function storageError(code: string, message = ''): Error {
  return Object.assign(new Error(message), { code });
}

export function fakeStorage(files: Record<string, StoredFile> = {}): FakeStorage {
  const storage: FakeStorage = {
    files: new Map(Object.entries(files)),
    failures: new Map(),
    journal: [],
    async download(path) {
      storage.journal.push(`download ${path}`);
      if (storage.failures.has(path)) throw storage.failures.get(path);
      const file = storage.files.get(path);
      if (!file) throw storageError(OBJECT_NOT_FOUND, `Object '${path}' does not exist.`);
      return file.blob;
    },
    async customMetadata(path) {
      storage.journal.push(`metadata ${path}`);
      const file = storage.files.get(path);
      if (!file) throw storageError(OBJECT_NOT_FOUND);
      return file.metadata;
    },
    async upload(path, file, _contentType, metadata, onProgress) {
      storage.journal.push(`upload ${path}`);
      if (storage.failures.has(path)) throw storage.failures.get(path);
      onProgress?.(0.5);
      onProgress?.(1);
      storage.files.set(path, { blob: file, metadata });
    },
    async remove(path) {
      storage.journal.push(`delete ${path}`);
      if (storage.failures.has(path)) throw storage.failures.get(path);
      if (!storage.files.delete(path)) throw storageError(OBJECT_NOT_FOUND);
    },
  };
  return storage;
}

export function image(text = 'png'): StoredFile['blob'] {
  return new Blob([text], { type: 'image/png' });
}

/** Object URLs "blob:1", "blob:2", … with the set of those not yet released. */
export function countedUrls(): ObjectUrls & { live: Set<string> } {
  let next = 0;
  const live = new Set<string>();
  return {
    live,
    create() {
      next += 1;
      live.add(`blob:${next}`);
      return `blob:${next}`;
    },
    revoke(url) {
      live.delete(url);
    },
  };
}
