// Test doubles for the enrollment client and its records, shared by the
// access screen and gate tests.
import { vi } from 'vitest';
import type { DeviceRecord, EnrollmentClient, EnrollmentProfile, EnrollmentState } from '../enrollmentClient';

export const ownerProfile: EnrollmentProfile = {
  organizationId: 'org1',
  role: 'system_owner',
  name: 'Olive Owner',
};
export const driverProfile: EnrollmentProfile = {
  organizationId: 'org1',
  role: 'switcher_driver',
  name: 'Sam Switch',
};

export function deviceRecord(status: string, fields: Partial<DeviceRecord> = {}): DeviceRecord {
  const deviceId = fields.deviceId ?? 'a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90';
  return {
    deviceId,
    id: deviceId,
    fingerprint: deviceId
      .toUpperCase()
      .match(/.{1,4}/g)!
      .join(' '),
    name: 'Dock office PC',
    platform: 'windows',
    status,
    ...fields,
  };
}

export const signedOut: EnrollmentState = { user: null, device: null };

export function state(user: EnrollmentProfile | null, device: DeviceRecord | null = null): EnrollmentState {
  return { user, device };
}

/** A client whose every operation is a mock; `load` yields `initial` unless told otherwise. */
export function fakeClient(initial: EnrollmentState = signedOut) {
  return {
    load: vi.fn(async () => initial),
    signIn: vi.fn(async () => initial),
    signOut: vi.fn(async () => signedOut),
    request: vi.fn(async () => initial),
    list: vi.fn(async (): Promise<DeviceRecord[]> => []),
    decide: vi.fn(async () => initial),
    enter: vi.fn(async () => undefined),
    verifyAccess: vi.fn(async () => true as const),
    changePassword: vi.fn(async (_current: string, _next: string) => initial),
    serverAnswers: vi.fn(async () => false),
  } satisfies EnrollmentClient;
}

/** A promise with its settle functions, to hold an operation in flight. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
