// The shell offers its commands only where the device key can be made and kept.
import { describe, expect, it } from 'vitest';
import { cacheRuleFor } from './pageCache';
import { insecureContextText, noIndexedDbText, noWebCryptoText, unsupportedReason } from './tabletSupport';

const subtle = {} as SubtleCrypto;
const indexedDB = {} as IDBFactory;

it.each([
  ['HTTPS with both', { isSecureContext: true, subtle, indexedDB }, undefined],
  ['plain HTTP', { isSecureContext: false, subtle, indexedDB }, insecureContextText],
  ['no Web Crypto', { isSecureContext: true, subtle: undefined, indexedDB }, noWebCryptoText],
  ['no IndexedDB', { isSecureContext: true, subtle, indexedDB: undefined }, noIndexedDbText],
])('%s', (_name, features, reason) => {
  expect(unsupportedReason(features)).toBe(reason);
});

describe('the service worker keeps only the page’s own files', () => {
  const scope = 'https://yard.example:8443/app/';
  it.each([
    ['GET', 'https://yard.example:8443/app/', 'network-first'],
    ['GET', 'https://yard.example:8443/app/tablet-shell.js', 'network-first'],
    ['GET', 'https://yard.example:8443/app/assets/index-C63a3MNN.js', 'cache-first'],
    ['GET', 'https://yard.example:8443/app/service-worker.js', 'bypass'],
    ['POST', 'https://yard.example:8443/app/', 'bypass'],
    ['GET', 'https://yard.example:8443/v1/projects/p/databases/(default)/documents:runQuery', 'bypass'],
    ['GET', 'https://yard.example:8443/v0/b/bucket/o/organizations%2Fx', 'bypass'],
    ['GET', 'https://yard.example:8443/live/v1/changes?after=4', 'bypass'],
    ['GET', 'https://yard.example:8443/application', 'bypass'],
    ['GET', 'https://yard.example:8443/app/?token=1', 'bypass'],
    ['GET', 'https://elsewhere.example/app/assets/x.js', 'bypass'],
  ])('%s %s', (method, url, rule) => {
    expect(cacheRuleFor(method, url, scope)).toBe(rule);
  });
});
