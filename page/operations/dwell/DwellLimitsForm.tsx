// The current yard's dwell limits in the yard panel: shown to everyone who
// sees dwell, changed by managers.
import { useEffect, useState, type FormEvent } from 'react';
import { errorText } from '../../shell/errorText';
import type { MessageTone } from '../dashboardSession';
import { StatusLine } from '../StatusLine';
import { useCapabilities, useSession, useYardView } from '../sessionContext';
import { useBusy } from '../useBusy';
import { limitsProblem, yardLimits } from './dwell';

export function DwellLimitsForm() {
  const session = useSession();
  const { isManager } = useCapabilities();
  const { currentYard } = useYardView();
  const limits = yardLimits(currentYard);
  const [warn, setWarn] = useState(String(limits.dwellWarnHours));
  const [alert, setAlert] = useState(String(limits.dwellAlertHours));
  const [message, setMessage] = useState<{ text: string; tone: MessageTone }>({ text: '', tone: 'info' });
  const [busy, run] = useBusy();
  // Another yard, or limits read anew, replace what the form shows.
  useEffect(() => {
    setWarn(String(limits.dwellWarnHours));
    setAlert(String(limits.dwellAlertHours));
  }, [currentYard?.id, limits.dwellWarnHours, limits.dwellAlertHours]);

  if (!currentYard) return null;
  const summary = `Dwell: warning after ${limits.dwellWarnHours} h, alert after ${limits.dwellAlertHours} h.`;
  if (!isManager) return <p className="muted-line dwell-limits-line">{summary}</p>;

  function submit(event: FormEvent) {
    event.preventDefault();
    const problem = limitsProblem(warn, alert);
    if (problem) {
      setMessage({ text: problem, tone: 'error' });
      return;
    }
    const yardId = currentYard!.id;
    void run(async () => {
      setMessage({ text: '', tone: 'info' });
      try {
        await session.call('setYardDwellLimits', {
          yardId,
          dwellWarnHours: Number(warn.trim()),
          dwellAlertHours: Number(alert.trim()),
        });
        await session.loadYards();
        setMessage({ text: 'Dwell limits saved.', tone: 'success' });
        await session.readActivity();
      } catch (error) {
        setMessage({ text: errorText(error, 'Unable to save the dwell limits.'), tone: 'error' });
      }
    });
  }

  return (
    <details className="dwell-limits">
      <summary>{summary}</summary>
      <form className="form-row" aria-label="Dwell limits" onSubmit={submit}>
        <label className="field">
          <span className="field-label">Warning after (hours)</span>
          <input
            inputMode="numeric"
            value={warn}
            disabled={busy}
            onChange={(event) => setWarn(event.target.value)}
          />
        </label>
        <label className="field">
          <span className="field-label">Alert after (hours)</span>
          <input
            inputMode="numeric"
            value={alert}
            disabled={busy}
            onChange={(event) => setAlert(event.target.value)}
          />
        </label>
        <button type="submit" className="button" disabled={busy}>
          {busy ? 'Saving...' : 'Save Limits'}
        </button>
      </form>
      <StatusLine text={message.text} tone={message.tone} />
    </details>
  );
}
