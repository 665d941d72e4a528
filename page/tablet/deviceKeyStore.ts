// The tablet's device key: a P-256 key pair that WebCrypto makes on first use
// with its private half not extractable, kept in this origin's IndexedDB.
// IndexedDB stores the CryptoKey objects themselves (structured clone), so
// the private key never exists as bytes the page could read; clearing the
// browser's data for the origin removes it, and the next use makes a new
// key, which is a new device that needs approval again.
//
// Invariants: a stored key is never replaced; two first uses that race both
// try `add`, and the loser reads the winner's key, so both sign with one key.

export const deviceKeyDatabase = 'trellik-device';
export const deviceKeyObjectStore = 'keys';
export const deviceKeyName = 'trellik.enrollment.v1';

export interface DeviceKeyStore {
  /** The device key pair, made and stored first when there is none. */
  open(): Promise<CryptoKeyPair>;
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function openDatabase(indexedDB: IDBFactory): Promise<IDBDatabase> {
  const request = indexedDB.open(deviceKeyDatabase, 1);
  request.onupgradeneeded = () => request.result.createObjectStore(deviceKeyObjectStore);
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('The device key storage is busy in another tab.'));
  });
}

function isKeyPair(value: unknown): value is CryptoKeyPair {
  const pair = value as CryptoKeyPair | undefined;
  return (
    typeof pair === 'object' &&
    pair !== null &&
    typeof pair.privateKey === 'object' &&
    typeof pair.publicKey === 'object'
  );
}

export function indexedDbKeyStore(indexedDB: IDBFactory, subtle: SubtleCrypto): DeviceKeyStore {
  async function read(db: IDBDatabase): Promise<CryptoKeyPair | undefined> {
    const stored: unknown = await requestResult(
      db.transaction(deviceKeyObjectStore, 'readonly').objectStore(deviceKeyObjectStore).get(deviceKeyName),
    );
    return isKeyPair(stored) ? stored : undefined;
  }

  return {
    async open() {
      const db = await openDatabase(indexedDB);
      try {
        const existing = await read(db);
        if (existing) return existing;
        const made = await subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, false, [
          'sign',
          'verify',
        ]);
        try {
          await requestResult(
            db
              .transaction(deviceKeyObjectStore, 'readwrite')
              .objectStore(deviceKeyObjectStore)
              .add({ privateKey: made.privateKey, publicKey: made.publicKey }, deviceKeyName),
          );
          return made;
        } catch (failure) {
          // Another tab stored its key first: that one is the device key.
          const winner = await read(db);
          if (winner) return winner;
          throw failure;
        }
      } finally {
        db.close();
      }
    },
  };
}
