import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ErrorBoundary } from './ErrorBoundary';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

/** Draws a device status as a badge would, with a text method; the status is a number until mended. */
function badgeWithStatus() {
  const data = { status: 3 as unknown };
  function Badge() {
    return <span>{(data.status as string).toUpperCase()}</span>;
  }
  return { Badge, mend: () => void (data.status = 'pending') };
}

describe('ErrorBoundary', () => {
  it('shows what happened instead of an empty window, and "Try again" draws the screen afresh', async () => {
    const { Badge, mend } = badgeWithStatus();
    render(
      <ErrorBoundary>
        <Badge />
      </ErrorBoundary>,
    );
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('Something went wrong');
    expect(alert).toHaveTextContent('toUpperCase is not a function');
    expect(screen.getByRole('button', { name: 'Reload Trellik' })).toBeInTheDocument();
    mend();
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('PENDING')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });
});
