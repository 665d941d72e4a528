// What a tablet's browser must offer before the shell hands the page its
// commands: a secure context (HTTPS), WebCrypto and IndexedDB. Without any
// of them the device key cannot be made or kept, so the shell offers
// nothing and says why.

export interface BrowserFeatures {
  isSecureContext: boolean;
  subtle: SubtleCrypto | undefined;
  indexedDB: IDBFactory | undefined;
}

export const insecureContextText =
  'This page was not opened over HTTPS, so the browser keeps its device key functions from it. Open the address the system owner gave you, starting with https://.';
export const noWebCryptoText =
  'This browser does not offer Web Crypto, which holds this tablet’s device key. Update the browser or use Chrome.';
export const noIndexedDbText =
  'This browser does not let the page keep data (IndexedDB), where this tablet’s device key is kept. Leave private browsing or allow site data.';

/** Why this browser cannot run the tablet shell, or undefined when it can. */
export function unsupportedReason(features: BrowserFeatures): string | undefined {
  if (!features.isSecureContext) return insecureContextText;
  if (!features.subtle) return noWebCryptoText;
  if (!features.indexedDB) return noIndexedDbText;
  return undefined;
}

export function browserFeatures(scope: typeof globalThis): BrowserFeatures {
  return {
    isSecureContext: scope.isSecureContext === true,
    subtle: scope.crypto?.subtle,
    indexedDB: scope.indexedDB,
  };
}
