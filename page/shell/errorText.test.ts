import { describe, expect, it } from 'vitest';
import { errorText } from './errorText';

const fallback = 'Unable to complete this request. Please try again.';
const callableError = (message: string, code: string) => Object.assign(new Error(message), { code });

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    [
      'a backend refusal without the appended status',
      callableError('Device is not approved. [403]', 'functions/permission-denied'),
      'Device is not approved.',
    ],
    [
      'only a trailing status is dropped',
      callableError('Code [12] is wrong [400]', 'functions/invalid-argument'),
      'Code [12] is wrong',
    ],
    [
      'a message without status as is',
      new Error('Firebase: Error (auth/invalid-credential).'),
      'Firebase: Error (auth/invalid-credential).',
    ],
    [
      'a network failure (bare code name) falls back',
      callableError('internal [0]', 'functions/internal'),
      fallback,
    ],
    [
      'a time-out (bare code name) falls back',
      callableError('deadline-exceeded', 'functions/deadline-exceeded'),
      fallback,
    ],
    ['a native failure (bare string) falls back', 'Invalid enrollment challenge', fallback],
    ['an empty message falls back', new Error(''), fallback],
    ['no failure value falls back', undefined, fallback],
    ['a non-text message falls back', { message: 42 }, fallback],
  ])('%s', (_, failure, expected) => {
    expect(errorText(failure, fallback)).toBe(expected);
  });
});
