// The form that sets a new password: the current one (left out after a
// sign-in with a one-time password, which just proved it), the new one
// twice, and the rules before anything is sent. Used by "Change my
// password" on the dashboard and the device access screen, and by the first
// sign-in with a one-time password. Its look follows the screen it is on.
import { useId, useState, type FormEvent } from 'react';
import { errorText, logFailure } from '../../shell/errorText';
import { MIN_PASSWORD_LENGTH, newPasswordProblem } from './users';
import './users.css';

export interface PasswordFormProps {
  /** The account's e-mail, which the new password must not be. */
  email: string;
  /** False after a sign-in with a one-time password. */
  askCurrent: boolean;
  /** Sends the change; a failure shows its message in the form. */
  submit(current: string, next: string): Promise<void>;
  onCancel?: () => void;
  submitLabel?: string;
  /** The device access screen's look, or the dashboard's. */
  look: 'shell' | 'dashboard';
}

export const PASSWORD_RULES = `At least ${MIN_PASSWORD_LENGTH} characters, not your e-mail address and not one of the most common passwords.`;

export function PasswordForm({
  email,
  askCurrent,
  submit,
  onCancel,
  submitLabel = 'Change Password',
  look,
}: PasswordFormProps) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [again, setAgain] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const id = useId();
  const shell = look === 'shell';

  async function onSubmit(event: FormEvent) {
    event.preventDefault();
    const problem = newPasswordProblem(next, again, email);
    if (problem) return setError(problem);
    if (askCurrent && next === current)
      return setError('The new password must be different from the current one.');
    setBusy(true);
    setError('');
    try {
      await submit(current, next);
    } catch (failure) {
      logFailure('password change', failure);
      setError(errorText(failure, 'Unable to change the password. Please try again.'));
      setBusy(false);
    }
  }

  const field = (label: string, value: string, set: (value: string) => void, autoComplete: string) => (
    <label className={shell ? 'shell-field' : 'field'}>
      <span className={shell ? undefined : 'field-label'}>{label}</span>
      <input
        type="password"
        required
        autoComplete={autoComplete}
        value={value}
        disabled={busy}
        aria-describedby={`${id}-rules`}
        onChange={(e) => set(e.target.value)}
      />
    </label>
  );

  return (
    <form
      className={shell ? 'shell-form' : 'password-form'}
      onSubmit={(event) => void onSubmit(event)}
      noValidate
    >
      {error && (
        <p className={shell ? 'shell-error-line' : 'status-line status-line--error'} role="alert">
          {error}
        </p>
      )}
      {askCurrent && field('Current password', current, setCurrent, 'current-password')}
      {field('New password', next, setNext, 'new-password')}
      {field('New password again', again, setAgain, 'new-password')}
      <p id={`${id}-rules`} className={shell ? 'shell-help' : 'muted-line'}>
        {PASSWORD_RULES}
      </p>
      <div className={shell ? 'shell-actions' : 'form-actions'}>
        <button type="submit" className={shell ? 'shell-button shell-primary' : 'button'} disabled={busy}>
          {busy ? 'Saving...' : submitLabel}
        </button>
        {onCancel && (
          <button
            type="button"
            className={shell ? 'shell-button shell-secondary' : 'button button--ghost'}
            disabled={busy}
            onClick={onCancel}
          >
            Cancel
          </button>
        )}
      </div>
    </form>
  );
}
