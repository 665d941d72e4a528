import { FirebaseError } from 'firebase/app';
import { FirestoreError } from 'firebase/firestore/lite';
import { FunctionsError } from 'firebase/functions';
import { describe, expect, it } from 'vitest';
import { isConnectionFailure } from './connectionFailure';

// The errors as the SDK builds them (message texts as the SDK writes them).
const callable = (code: ConstructorParameters<typeof FunctionsError>[0], message: string) =>
  new FunctionsError(code, message);
const auth = (code: string) => new FirebaseError(code, `Firebase: Error (${code}).`);
// The document SDK's error class, whose constructor its types keep private.
const FirestoreFailure = FirestoreError as unknown as new (code: string, message: string) => FirestoreError;
const documentRead = (code: string, message: string) => new FirestoreFailure(code, message);

describe('isConnectionFailure', () => {
  it.each([
    ['a callable that got no answer', callable('internal', 'internal [0]')],
    ['a callable past its time-out', callable('deadline-exceeded', 'deadline-exceeded')],
    [
      'the server busy or its store away',
      callable('unavailable', 'The server is busy. Please try again. [503]'),
    ],
    [
      'a server failure',
      callable('internal', 'The server could not complete this request. Please try again. [500]'),
    ],
    ['a gateway failure with an unknown body', callable('unknown', 'unknown [502]')],
    ['sign-in without a network', auth('auth/network-request-failed')],
    ['sign-in past its time-out', auth('auth/timeout')],
    [
      'a document read the server did not answer',
      documentRead('unavailable', 'Request failed with error: Service Unavailable'),
    ],
    ['a document read past its deadline', documentRead('deadline-exceeded', 'Deadline exceeded')],
    [
      'a document read whose fetch failed',
      documentRead('unknown', 'Request failed with error: Failed to fetch'),
    ],
    [
      'storage out of retries',
      new FirebaseError('storage/retry-limit-exceeded', 'Max retry time for operation exceeded'),
    ],
    ['fetch in Chromium', new TypeError('Failed to fetch')],
    ['fetch in WebKit', new TypeError('Load failed')],
    ['fetch in Firefox', new TypeError('NetworkError when attempting to fetch resource.')],
  ])('%s is a connection failure', (_, failure) => {
    expect(isConnectionFailure(failure)).toBe(true);
  });

  it.each([
    [
      'a device session no longer accepted',
      callable(
        'permission-denied',
        'Device access could not be verified. Open Trellik again on an approved device. [403]',
      ),
    ],
    ['a token the server does not take', callable('unauthenticated', 'Sign in to continue. [401]')],
    [
      'a refusal with a status the SDK maps to internal',
      callable('internal', 'Unknown backend error status: WHATEVER [403]'),
    ],
    ['a malformed answer', callable('internal', 'Response is not valid JSON object.')],
    ['bad input', callable('invalid-argument', 'deviceId must be text. [400]')],
    ['a rate limit', callable('resource-exhausted', 'Too many attempts. [429]')],
    ['a disabled account', auth('auth/user-disabled')],
    ['an account whose token expired', auth('auth/user-token-expired')],
    ['an invalid account token', auth('auth/invalid-user-token')],
    ['a refused document read', documentRead('permission-denied', 'Request failed with error: Forbidden')],
    ['an unknown document failure', documentRead('unknown', 'Request failed with error: something odd')],
    ['a native command failure (bare text)', 'Failed to fetch'],
    ['an error of our own', new Error('System-owner device approval is required.')],
    [
      'a TypeError from a fault in the page',
      new TypeError("Cannot read properties of undefined (reading 'id')"),
    ],
    ['nothing at all', undefined],
    ['null', null],
  ])('%s is an answer, not a connection failure', (_, failure) => {
    expect(isConnectionFailure(failure)).toBe(false);
  });
});
