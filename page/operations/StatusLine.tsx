// One message slot's line. An empty slot takes no room, unless its line is
// reserved. Failures and
// confirmations read differently at a glance: red for a failure or a
// refusal, green for a confirmation, the theme's info colour otherwise.
import type { MessageSlot, MessageTone } from './dashboardSession';
import { useDashboardState } from './sessionContext';

export function StatusLine({
  text,
  tone = 'info',
  reserve = false,
}: {
  text: string;
  tone?: MessageTone;
  reserve?: boolean;
}) {
  if (!text) {
    // A reserved line keeps its room while empty, so what stands below does not move when a text comes and goes.
    return reserve ? (
      <p className="status-line status-line--reserved" aria-hidden="true">
        &nbsp;
      </p>
    ) : null;
  }
  return (
    <p className={`status-line status-line--${tone}`} role="status" data-tone={tone}>
      {text}
    </p>
  );
}

/**
 * A copy of a status line's text shown where the user acted (on a trailer
 * card, beside the map). Hidden from assistive technology: the status line
 * itself announces the text.
 */
export function EchoLine({
  text,
  tone = 'info',
  className = '',
}: {
  text: string;
  tone?: MessageTone;
  className?: string;
}) {
  if (!text) return null;
  return (
    <p
      className={`status-line status-line--${tone} status-line--echo ${className}`.trim()}
      aria-hidden="true"
      data-tone={tone}
    >
      {text}
    </p>
  );
}

/** The line of one message slot, in the tone its text was set with. */
export function MessageLine({ slot }: { slot: MessageSlot }) {
  const { messages, messageTones } = useDashboardState();
  return <StatusLine text={messages[slot]} tone={messageTones[slot]} />;
}
