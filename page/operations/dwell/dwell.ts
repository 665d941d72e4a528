// Dwell and detention as plain numbers: how long a trailer has stood in the
// yard, how that compares with the yard's limits, and what a customer owes
// for holding it past its free time. Money is counted in whole cents so that
// sums never drift.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export const DEFAULT_DWELL_WARN_HOURS = 48;
export const DEFAULT_DWELL_ALERT_HOURS = 96;
export const MAX_LIMIT_HOURS = 8760;

/**
 * "2 d 4 h", "3 h 20 min", "12 min": the two largest units, whole and
 * rounded down, so a clock never shows more time than has passed. Under a
 * minute (or a time in the future, from a device clock behind the
 * server's) reads "0 min".
 */
export function formatDuration(millis: number): string {
  const minutes = Math.max(0, Math.floor(millis / MINUTE));
  const days = Math.floor(minutes / (24 * 60));
  const hours = Math.floor((minutes % (24 * 60)) / 60);
  const rest = minutes % 60;
  if (days > 0) return `${days} d ${hours} h`;
  if (hours > 0) return `${hours} h ${rest} min`;
  return `${rest} min`;
}

export type DwellState = 'ok' | 'warn' | 'alert';

export interface DwellLimits {
  dwellWarnHours: number;
  dwellAlertHours: number;
}

/** The yard's limits, with the defaults where a record has none or bad ones. */
export function yardLimits(yard: Partial<DwellLimits> | undefined): DwellLimits {
  const warn = yard?.dwellWarnHours;
  const alert = yard?.dwellAlertHours;
  const good = (h: number | undefined): h is number =>
    Number.isInteger(h) && h! >= 1 && h! <= MAX_LIMIT_HOURS;
  if (good(warn) && good(alert) && warn < alert) return { dwellWarnHours: warn, dwellAlertHours: alert };
  return { dwellWarnHours: DEFAULT_DWELL_WARN_HOURS, dwellAlertHours: DEFAULT_DWELL_ALERT_HOURS };
}

/** Past a limit means strictly more than it: exactly 48 h of a 48 h limit is still "ok". */
export function dwellState(dwellMillis: number, limits: DwellLimits): DwellState {
  if (dwellMillis > limits.dwellAlertHours * HOUR) return 'alert';
  if (dwellMillis > limits.dwellWarnHours * HOUR) return 'warn';
  return 'ok';
}

export const DWELL_STATE_LABELS: Record<DwellState, string> = {
  ok: 'within limits',
  warn: 'past the warning limit',
  alert: 'past the alert limit',
};

/** "In yard 2 d 4 h" or "In yard 2 d 4 h, estimated"; nothing without an arrival time. */
export function dwellText(
  arrivedAtMillis: number | undefined,
  estimated: boolean,
  nowMillis: number,
): string {
  if (arrivedAtMillis === undefined) return '';
  const text = `In yard ${formatDuration(nowMillis - arrivedAtMillis)}`;
  return estimated ? `${text}, estimated` : text;
}

/**
 * A daily rate as typed ("45", "45.5", "45.50") in cents; undefined for
 * anything else: negative, more than two decimals, not a number.
 */
export function parseRateCents(text: string): number | undefined {
  const match = /^(\d{1,7})(?:\.(\d{1,2}))?$/.exec(text.trim());
  if (!match) return undefined;
  return Number(match[1]) * 100 + Number((match[2] ?? '').padEnd(2, '0'));
}

/** A stored rate (a number with at most two decimals) in cents. */
export function rateToCents(rate: number | undefined): number {
  if (rate === undefined || !Number.isFinite(rate) || rate <= 0) return 0;
  return Math.round(rate * 100);
}

/** 123456 cents as "1,234.56 USD". */
export function formatMoney(cents: number, currency: string): string {
  const whole = Math.floor(Math.abs(cents) / 100);
  const fraction = String(Math.abs(cents) % 100).padStart(2, '0');
  const grouped = String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return `${cents < 0 ? '-' : ''}${grouped}.${fraction} ${currency}`;
}

/** One stretch of a stay while one customer's assignment was active. */
export interface CustomerHold {
  customerId: string;
  /** When the assignment started. */
  startedAtMillis: number;
  /** When it ended (shipped, reassigned, marked available); undefined while active. */
  endedAtMillis: number | undefined;
}

export interface CustomerTerms {
  freeTimeHours: number;
  rateCents: number;
}

export interface DetentionCharge {
  customerId: string;
  /** Started days beyond the free time; 0 within it. */
  daysOver: number;
  cents: number;
}

/**
 * What one hold costs: the clock starts at the assignment's start plus the
 * free time, and every started day after that is charged in full. Free time
 * exactly reached costs nothing; one millisecond more costs a day.
 */
export function detentionOf(hold: CustomerHold, terms: CustomerTerms, nowMillis: number): DetentionCharge {
  const end = hold.endedAtMillis ?? nowMillis;
  const over = end - (hold.startedAtMillis + terms.freeTimeHours * HOUR);
  const daysOver = over > 0 ? Math.ceil(over / DAY) : 0;
  return { customerId: hold.customerId, daysOver, cents: daysOver * terms.rateCents };
}

/** Amounts per customer over many holds, in cents. Unknown customers owe nothing. */
export function detentionByCustomer(
  holds: readonly CustomerHold[],
  termsOf: (customerId: string) => CustomerTerms | undefined,
  nowMillis: number,
): Map<string, DetentionCharge> {
  const totals = new Map<string, DetentionCharge>();
  for (const hold of holds) {
    const terms = termsOf(hold.customerId);
    if (!terms) continue;
    const charge = detentionOf(hold, terms, nowMillis);
    if (charge.daysOver === 0) continue;
    const held = totals.get(hold.customerId) ?? { customerId: hold.customerId, daysOver: 0, cents: 0 };
    totals.set(hold.customerId, {
      ...held,
      daysOver: held.daysOver + charge.daysOver,
      cents: held.cents + charge.cents,
    });
  }
  return totals;
}

/** What every view shows of one in-yard trailer's dwell. */
export interface TrailerDwell {
  millis: number;
  text: string;
  state: DwellState;
  estimated: boolean;
}

/** The open visit's fields that dwell needs. */
export interface OpenStay {
  trailerId: string;
  yardId: string;
  arrivedAtMillis: number | undefined;
  arrivalEstimated: boolean;
}

/** The dwell of every trailer with an open stay, each against its own yard's limits. */
export function trailerDwells(
  stays: Iterable<OpenStay>,
  limitsOfYard: (yardId: string) => DwellLimits,
  nowMillis: number,
): Map<string, TrailerDwell> {
  const out = new Map<string, TrailerDwell>();
  for (const stay of stays) {
    if (stay.arrivedAtMillis === undefined) continue;
    const millis = Math.max(0, nowMillis - stay.arrivedAtMillis);
    out.set(stay.trailerId, {
      millis,
      text: dwellText(stay.arrivedAtMillis, stay.arrivalEstimated, nowMillis),
      state: dwellState(millis, limitsOfYard(stay.yardId)),
      estimated: stay.arrivalEstimated,
    });
  }
  return out;
}

/** Longest in the yard first; trailers without a dwell after them, in their order. */
export function sortByDwell<T>(items: readonly T[], dwellOf: (item: T) => TrailerDwell | undefined): T[] {
  return items
    .map((item, index) => ({ item, index, millis: dwellOf(item)?.millis ?? -1 }))
    .sort((a, b) => b.millis - a.millis || a.index - b.index)
    .map(({ item }) => item);
}

function wholeHours(text: string): number | undefined {
  return /^\d{1,5}$/.test(text.trim()) ? Number(text.trim()) : undefined;
}

/** What keeps typed limits from being sent, in the server's words; '' when they can be. */
export function limitsProblem(warnText: string, alertText: string): string {
  const warn = wholeHours(warnText);
  const alert = wholeHours(alertText);
  if (warn === undefined || warn < 1 || warn > MAX_LIMIT_HOURS)
    return 'Warning limit must be a whole number of hours from 1 to 8760.';
  if (alert === undefined || alert < 1 || alert > MAX_LIMIT_HOURS)
    return 'Alert limit must be a whole number of hours from 1 to 8760.';
  if (warn >= alert) return 'The warning limit must be less than the alert limit.';
  return '';
}

/** What keeps typed terms from being sent, in the server's words; '' when they can be. */
export function termsProblem(freeHoursText: string, rateText: string): string {
  const hours = wholeHours(freeHoursText);
  if (hours === undefined || hours > MAX_LIMIT_HOURS)
    return 'Free time must be a whole number of hours from 0 to 8760.';
  const trimmed = rateText.trim();
  if (/^-/.test(trimmed)) return 'Daily rate must be 0 or more.';
  if (/^\d+\.\d{3,}$/.test(trimmed)) return 'Daily rate can have at most two decimals.';
  const cents = parseRateCents(trimmed);
  if (cents === undefined) return 'Daily rate must be a number, such as 75 or 75.50.';
  if (cents > 100_000_000) return 'Daily rate must be at most 1000000.';
  return '';
}

/** Whole cents as the rate field shows them: "75.50". */
export function centsAsRate(cents: number): string {
  return `${Math.floor(cents / 100)}.${String(cents % 100).padStart(2, '0')}`;
}

/** How many of the trailers are past the warning limit (alerts included) and past the alert limit. */
export function dwellCounts(
  trailerIds: Iterable<string>,
  dwells: ReadonlyMap<string, TrailerDwell>,
): { pastWarn: number; pastAlert: number } {
  let pastWarn = 0;
  let pastAlert = 0;
  for (const id of trailerIds) {
    const state = dwells.get(id)?.state;
    if (state === 'warn' || state === 'alert') pastWarn++;
    if (state === 'alert') pastAlert++;
  }
  return { pastWarn, pastAlert };
}
