// Where the feed resumes and what each event asks of the dashboard. The
// position is the sequence number of the last change applied; a reconnect
// asks for the changes after it, so nothing is missed and nothing applied
// twice. Without a position (the first connection of a sign-in, or after the
// server refused the position) the feed starts at the organization's head.

import type { FeedChange, FeedEvent } from './feedLines';

export interface ResumeState {
  /** The last sequence number applied; null before the first hello. */
  position: number | null;
  /** A refused position was dropped: what changed meanwhile is unknown, so the next hello re-reads everything. */
  unknownGap: boolean;
}

export type FeedAction =
  | { kind: 'none' }
  /** The first hello of a sign-in: reads started before it may have missed changes. */
  | { kind: 'started' }
  | { kind: 'apply'; changes: FeedChange[] }
  /** Changes were lost to this page: re-read everything. */
  | { kind: 'rereadAll' };

export const FRESH_START: ResumeState = { position: null, unknownGap: false };

/** The query for a (re)connect: `after=<position>` once there is one. */
export function resumeQuery(state: ResumeState): string {
  return state.position === null ? '' : `?after=${state.position}`;
}

/** The state after the server refused the position (it is ahead of the organization's changes). */
export function positionRefused(): ResumeState {
  return { position: null, unknownGap: true };
}

export function nextResume(state: ResumeState, event: FeedEvent): { state: ResumeState; action: FeedAction } {
  switch (event.type) {
    case 'hello':
      if (state.position !== null) return { state, action: { kind: 'none' } };
      return {
        state: { position: event.seq, unknownGap: false },
        action: state.unknownGap ? { kind: 'rereadAll' } : { kind: 'started' },
      };
    case 'reset':
      return { state: { position: event.seq, unknownGap: false }, action: { kind: 'rereadAll' } };
    case 'change': {
      if (state.position === null)
        return { state: { position: event.seq, unknownGap: false }, action: { kind: 'rereadAll' } };
      // Already applied (a resend after a reconnect): nothing to do.
      if (event.seq <= state.position) return { state, action: { kind: 'none' } };
      const next = { position: event.seq, unknownGap: false };
      // A gap means lines were lost on the way; only a full re-read is safe.
      if (event.seq > state.position + 1) return { state: next, action: { kind: 'rereadAll' } };
      return { state: next, action: { kind: 'apply', changes: event.changes } };
    }
    default:
      return { state, action: { kind: 'none' } };
  }
}
