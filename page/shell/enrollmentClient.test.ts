/// <reference types="node" />
import { createHash } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import {
  approvalRequiredText,
  createEnrollmentClient,
  installedAppRequiredText,
  signedOutMeanwhileText,
  toDeviceRecord,
  type EnrollmentDeps,
} from './enrollmentClient';

const pem =
  '-----BEGIN PUBLIC KEY-----\n' +
  'MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEq3yJ0Dk1oFqGmF7kS2aQxG3nYpT9uZ1b\n' +
  'cV8wXe4rT6yU0iOpLkJhGfDsA2zXcVbNmQwErTyUiOp1a2s3d4f5g6==\n' +
  '-----END PUBLIC KEY-----\n';
const organizationId = 'org-quillmoor';
const deviceId = createHash('sha256').update(`${organizationId}\n${pem}`).digest('hex');
const profile = { organizationId, role: 'admin', name: 'Ada Yard' };
const challengeMessage = '["trellik-device-v1","c-1"]';

interface Setup {
  signedIn?: boolean;
  installed?: boolean;
  deviceStatus?: string | null;
  /** Replaces a callable's answer; a thrown value fails the call. */
  callables?: Record<string, (data: Record<string, unknown>) => unknown>;
  publicKey?: () => Promise<string>;
  sign?: () => Promise<string>;
  signInWithToken?: () => Promise<unknown>;
}

/** Fake SDK and bridge that log every outside call in order. */
function setup(options: Setup = {}) {
  const log: string[] = [];
  const calls: Array<[string, Record<string, unknown>]> = [];
  let signedIn = options.signedIn ?? true;
  const status = options.deviceStatus === undefined ? 'approved' : options.deviceStatus;
  const answers: Record<string, (data: Record<string, unknown>) => unknown> = {
    enrollmentSession: () => profile,
    getDeviceEnrollment: () =>
      status === null ? null : { deviceId, name: 'Dock PC', platform: 'windows', status },
    deviceSessionChallenge: () => ({ challenge: { id: 'c-1', expiresAt: 1 }, message: challengeMessage }),
    openDeviceSession: () => ({ token: 'custom-token' }),
    deviceSessionStatus: () => ({ ok: true }),
    requestDeviceEnrollment: () => ({}),
    decideDeviceEnrollment: () => ({}),
    listDeviceEnrollments: () => [],
    ...options.callables,
  };
  const deps: EnrollmentDeps = {
    persistenceReady: Promise.resolve(),
    authStateReady: async () => void log.push('authStateReady'),
    isSignedIn: () => signedIn,
    signInWithPassword: async (email, password) => {
      log.push(`signInWithPassword ${email} ${password}`);
      signedIn = true;
    },
    signInWithToken: async (token) => {
      log.push(`signInWithToken ${token}`);
      return options.signInWithToken?.();
    },
    signOut: async () => {
      log.push('signOut');
      signedIn = false;
    },
    call: async (name, data) => {
      log.push(name);
      calls.push([name, data]);
      return answers[name](data);
    },
    isInstalledApp: () => options.installed ?? true,
    serverAnswers: async () => true,
    native: {
      enrollmentPublicKey: async () => {
        log.push('enrollment_public_key');
        return options.publicKey ? options.publicKey() : pem;
      },
      signEnrollmentChallenge: async (message) => {
        log.push(`sign_enrollment_challenge ${message}`);
        return options.sign ? options.sign() : 'S'.repeat(86);
      },
    },
  };
  return { client: createEnrollmentClient(deps), log, calls, deps };
}

const loadLog = ['authStateReady', 'enrollmentSession', 'enrollment_public_key', 'getDeviceEnrollment'];

describe('load', () => {
  it('asks for nothing when nobody is signed in', async () => {
    const { client, log } = setup({ signedIn: false });
    expect(await client.load()).toEqual({ user: null, device: null });
    expect(log).toEqual(['authStateReady']);
  });

  it('waits for in-memory sign-in to be in place before anything else', async () => {
    let ready!: () => void;
    const { deps, log } = setup();
    const client = createEnrollmentClient({
      ...deps,
      persistenceReady: new Promise<void>((r) => (ready = r)),
    });
    const loading = client.load();
    await Promise.resolve();
    expect(log).toEqual([]);
    ready();
    await loading;
    expect(log[0]).toBe('authStateReady');
  });

  it('reads this machine by its device id and adds id and fingerprint to the record', async () => {
    const { client, calls } = setup();
    const { user, device } = await client.load();
    expect(user).toEqual(profile);
    expect(calls[1]).toEqual(['getDeviceEnrollment', { deviceId }]);
    expect(device).toMatchObject({ deviceId, id: deviceId, name: 'Dock PC', status: 'approved' });
    expect(device?.fingerprint.replaceAll(' ', '')).toBe(deviceId.toUpperCase());
  });

  it('keeps an absent record absent', async () => {
    const { client } = setup({ deviceStatus: null });
    expect((await client.load()).device).toBeNull();
  });

  it('reads no device outside the installed app', async () => {
    const { client, log } = setup({ installed: false });
    expect(await client.load()).toEqual({ user: profile, device: null });
    expect(log).toEqual(['authStateReady', 'enrollmentSession']);
  });
});

describe('device public key', () => {
  it('reads again after a failed read, and never again after a successful one', async () => {
    let reads = 0;
    const { client, log } = setup({
      publicKey: async () => {
        reads += 1;
        if (reads === 1) throw 'The key store is locked (0x80090016)';
        return pem;
      },
    });
    await expect(client.load()).rejects.toBe('The key store is locked (0x80090016)');
    await client.load();
    await client.enter();
    await client.request('Dock PC', 'windows');
    expect(log.filter((entry) => entry === 'enrollment_public_key')).toHaveLength(2);
  });
});

describe('enter', () => {
  it('loads, gets a challenge, signs it natively, opens the session, signs in with its token and checks it', async () => {
    const { client, log, calls } = setup();
    await client.enter();
    expect(log).toEqual([
      ...loadLog,
      'deviceSessionChallenge',
      `sign_enrollment_challenge ${challengeMessage}`,
      'openDeviceSession',
      'signInWithToken custom-token',
      'deviceSessionStatus',
    ]);
    expect(calls.find(([name]) => name === 'deviceSessionChallenge')?.[1]).toEqual({ deviceId });
    expect(calls.find(([name]) => name === 'openDeviceSession')?.[1]).toEqual({
      deviceId,
      challengeId: 'c-1',
      signature: 'S'.repeat(86),
    });
  });

  it.each([
    ['nobody is signed in', { signedIn: false }],
    ['the machine has no record', { deviceStatus: null }],
    ['the request is pending', { deviceStatus: 'pending' }],
    ['the machine is revoked', { deviceStatus: 'revoked' }],
    ['the status is unknown', { deviceStatus: 'suspended' }],
    ['it runs outside the installed app', { installed: false }],
  ])('refuses before any challenge when %s', async (_, options: Setup) => {
    const { client, log } = setup(options);
    await expect(client.enter()).rejects.toThrow(approvalRequiredText);
    expect(log).not.toContain('deviceSessionChallenge');
  });

  const refusal = Object.assign(new Error('Challenge expired. [412]'), {
    code: 'functions/failed-precondition',
  });
  it.each<[string, Setup, string]>([
    [
      'the challenge',
      {
        callables: {
          deviceSessionChallenge: () => {
            throw refusal;
          },
        },
      },
      'deviceSessionChallenge',
    ],
    ['the native signature', { sign: () => Promise.reject(refusal) }, 'sign_enrollment_challenge'],
    [
      'opening the session',
      {
        callables: {
          openDeviceSession: () => {
            throw refusal;
          },
        },
      },
      'openDeviceSession',
    ],
    ['the custom-token sign-in', { signInWithToken: () => Promise.reject(refusal) }, 'signInWithToken'],
    [
      'the session check',
      {
        callables: {
          deviceSessionStatus: () => {
            throw refusal;
          },
        },
      },
      'deviceSessionStatus',
    ],
  ])('stops at a failure of %s with that same error', async (_, options, failingStep) => {
    const { client, log } = setup(options);
    await expect(client.enter()).rejects.toBe(refusal);
    const last = log[log.length - 1];
    expect(last.startsWith(failingStep)).toBe(true);
  });

  it('passes a native failure on as the bare text', async () => {
    const { client } = setup({ sign: () => Promise.reject('Invalid enrollment challenge') });
    await expect(client.enter()).rejects.toBe('Invalid enrollment challenge');
  });
});

describe('signIn and signOut', () => {
  it('signs in with the fields unchanged, then loads', async () => {
    const { client, log } = setup({ signedIn: false });
    const state = await client.signIn(' ada@example.com ', ' pw ');
    expect(log).toEqual(['signInWithPassword  ada@example.com   pw ', ...loadLog]);
    expect(state.user).toEqual(profile);
  });

  it('signs out, then loads nothing', async () => {
    const { client, log } = setup();
    expect(await client.signOut()).toEqual({ user: null, device: null });
    expect(log).toEqual(['signOut', 'authStateReady']);
  });
});

describe('request', () => {
  it('sends name, platform and the PEM text, then loads', async () => {
    const { client, calls } = setup({ deviceStatus: null });
    await client.request('Switcher Tablet 1', 'android');
    expect(calls.map(([name]) => name)).toEqual([
      'requestDeviceEnrollment',
      'enrollmentSession',
      'getDeviceEnrollment',
    ]);
    expect(calls[0][1]).toEqual({ name: 'Switcher Tablet 1', platform: 'android', publicKey: pem });
  });

  it('refuses outside the installed app without calling anything', async () => {
    const { client, log } = setup({ installed: false });
    await expect(client.request('Laptop', 'windows')).rejects.toThrow(installedAppRequiredText);
    expect(log).toEqual([]);
  });
});

describe('list', () => {
  it.each([null, 'pending', 'revoked'])(
    'is empty without opening a session when the status is %s',
    async (status) => {
      const { client, log } = setup({ deviceStatus: status });
      expect(await client.list()).toEqual([]);
      expect(log).toEqual(loadLog);
    },
  );

  it('opens a fresh session, then lists the records in the backend order', async () => {
    const records = [
      {
        deviceId: 'bbbb1111',
        name: 'Yard tablet',
        platform: 'android',
        status: 'pending',
        requestedBy: 'sam@x',
      },
      {
        deviceId: 'aaaa2222',
        name: 'Dock PC',
        platform: 'windows',
        status: 'approved',
        requestedBy: 'ada@x',
      },
    ];
    const { client, log } = setup({ callables: { listDeviceEnrollments: () => records } });
    const list = await client.list();
    expect(log.slice(loadLog.length)).toEqual([
      ...loadLog.filter((entry) => entry !== 'enrollment_public_key'),
      'deviceSessionChallenge',
      `sign_enrollment_challenge ${challengeMessage}`,
      'openDeviceSession',
      'signInWithToken custom-token',
      'deviceSessionStatus',
      'listDeviceEnrollments',
    ]);
    expect(list.map((r) => [r.id, r.fingerprint, r.requestedBy])).toEqual([
      ['bbbb1111', 'BBBB 1111', 'sam@x'],
      ['aaaa2222', 'AAAA 2222', 'ada@x'],
    ]);
  });
});

describe('a sign-out during an owner list refresh', () => {
  function gate() {
    let open!: () => void;
    const opened = new Promise<void>((resolve) => (open = resolve));
    return { opened, open };
  }

  it('keeps the custom token unused when it comes before the device session opens', async () => {
    const { opened, open } = gate();
    const { client, log } = setup({
      callables: { openDeviceSession: async () => (await opened, { token: 'custom-token' }) },
    });
    const listing = client.list();
    await vi.waitFor(() => expect(log).toContain('openDeviceSession'));
    await client.signOut();
    open();
    await expect(listing).rejects.toThrow(signedOutMeanwhileText);
    expect(log).not.toContain('signInWithToken custom-token');
    expect(log).not.toContain('listDeviceEnrollments');
  });

  it('signs out again when it comes while the custom-token sign-in is on its way', async () => {
    const { opened, open } = gate();
    const { client, log } = setup({ signInWithToken: () => opened });
    const listing = client.list();
    await vi.waitFor(() => expect(log).toContain('signInWithToken custom-token'));
    await client.signOut();
    open();
    await expect(listing).rejects.toThrow(signedOutMeanwhileText);
    expect(log.slice(log.indexOf('signInWithToken custom-token'))).toEqual([
      'signInWithToken custom-token',
      'signOut',
      'authStateReady',
      'signOut',
    ]);
  });
});

describe('device records', () => {
  it.each([
    ['text as it is', 'pending', 'pending'],
    ['a number written out', 3, '3'],
    ['a map written out', { code: 'x' }, '{"code":"x"}'],
    ['absent as empty text', undefined, ''],
  ])('show a status of %s', (_, status, shown) => {
    const record = toDeviceRecord({
      deviceId: 'ab12',
      name: 7,
      platform: null,
      status,
      requestedBy: ['Sam'],
    });
    expect(record).toMatchObject({
      status: shown,
      name: '7',
      platform: '',
      requestedBy: '["Sam"]',
      id: 'ab12',
    });
  });
});

describe('decide and verifyAccess', () => {
  it('decides, then loads', async () => {
    const { client, calls } = setup();
    await client.decide('abcd', 'revoked');
    expect(calls[0]).toEqual(['decideDeviceEnrollment', { deviceId: 'abcd', status: 'revoked' }]);
    expect(calls.map(([name]) => name).slice(1)).toEqual(['enrollmentSession', 'getDeviceEnrollment']);
  });

  it('verifies with the session status callable and passes its refusal on', async () => {
    expect(await setup().client.verifyAccess()).toBe(true);
    const refusal = new Error('Device session expired. [401]');
    const { client } = setup({
      callables: {
        deviceSessionStatus: () => {
          throw refusal;
        },
      },
    });
    await expect(client.verifyAccess()).rejects.toBe(refusal);
  });
});
