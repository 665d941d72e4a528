import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PageRoot } from './PageRoot';

// The dashboard is not under test here; the real cloud handles and
// enrollment client are, since the root starts them.
vi.mock('../operations/Dashboard', () => ({ Dashboard: () => <p>Dashboard</p> }));

afterEach(() => {
  delete window.__TRELLIK_INSTALLED_APP__;
});

describe('PageRoot', () => {
  it('shows only the browser notice outside the installed app', () => {
    render(<PageRoot />);
    expect(screen.getByText('Windows & Android app')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Open the Trellik app' })).toBeInTheDocument();
    for (const text of [
      'You’re viewing Trellik in a web browser. Open the Trellik Windows or Android app and sign in there to use your company yard.',
      'If this computer has already been approved, you do not need to request approval again. The installed app will check its existing permission when you sign in.',
      'This browser page does not show the approval status of your installed app.',
    ]) {
      expect(screen.getByText(text)).toBeInTheDocument();
    }
    expect(screen.getByRole('link', { name: 'Visit the Trellik website' })).toHaveAttribute(
      'href',
      '/website/index.html',
    );
    expect(screen.queryByLabelText('Password')).not.toBeInTheDocument();
  });

  it.each([
    ['true', true, true],
    ['a truthy value other than true', 1, false],
  ])('shows the sign-in of the access screen when the flag is %s: %s', async (_, flag, gate) => {
    (window as { __TRELLIK_INSTALLED_APP__?: unknown }).__TRELLIK_INSTALLED_APP__ = flag;
    render(<PageRoot />);
    if (gate) expect(await screen.findByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
    else expect(screen.getByRole('heading', { name: 'Open the Trellik app' })).toBeInTheDocument();
  });
});
