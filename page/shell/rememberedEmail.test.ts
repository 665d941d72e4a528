import { describe, expect, it } from 'vitest';
import { forgetEmail, readRememberedEmail, rememberEmail, rememberedEmailKey } from './rememberedEmail';

describe('remembered e-mail', () => {
  it('stores the e-mail trimmed under its key and forgets it', () => {
    rememberEmail('  ada@example.com \n');
    expect(localStorage.getItem(rememberedEmailKey)).toBe('ada@example.com');
    expect(readRememberedEmail()).toBe('ada@example.com');
    forgetEmail();
    expect(readRememberedEmail()).toBe('');
  });

  it('treats a storage that throws as holding nothing, and ignores failed writes', () => {
    const broken = () => {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    };
    const store = () => ({ getItem: broken, setItem: broken, removeItem: broken });
    expect(readRememberedEmail(store)).toBe('');
    expect(() => rememberEmail('ada@example.com', store)).not.toThrow();
    expect(() => forgetEmail(store)).not.toThrow();
  });
});
