// One message slot's line. An empty slot takes no room. Failures and
// confirmations read differently at a glance: red for a failure or a
// refusal, green for a confirmation, the theme's info colour otherwise.
import type { MessageSlot, MessageTone } from './dashboardSession';
import { useDashboardState } from './sessionContext';

export function StatusLine({ text, tone = 'info' }: { text: string; tone?: MessageTone }) {
  if (!text) return null;
  return (
    <p className={`status-line status-line--${tone}`} role="status" data-tone={tone}>
      {text}
    </p>
  );
}

/** The line of one message slot, in the tone its text was set with. */
export function MessageLine({ slot }: { slot: MessageSlot }) {
  const { messages, messageTones } = useDashboardState();
  return <StatusLine text={messages[slot]} tone={messageTones[slot]} />;
}
