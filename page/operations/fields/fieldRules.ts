// The rules a form field states before anything is sent: the longest text
// the backend accepts, counted as it counts (characters, not UTF-16 units,
// of the text without the white space around it), and the year's form. A
// field never cuts what is typed or pasted; an over-long text is refused
// with a message that names the limit, in the backend's own words.

/** Characters (code points) in a text. */
export function characterCount(text: string): number {
  let count = 0;
  for (const _character of text) count += 1;
  return count;
}

/**
 * '' when `text` is within `max` characters; else what is wrong, naming the
 * field and the limit. Names are counted without the white space around
 * them, as the backend trims them; free text (`trimmed` false) as it stands.
 */
export function lengthProblem(label: string, text: string, max: number, trimmed = true): string {
  const count = characterCount(trimmed ? text.trim() : text);
  return count > max ? `${label} must be at most ${max} characters long (now ${count}).` : '';
}

/** Shown once a text comes this close to its limit. */
const COUNTER_FROM = 0.8;

/** "{count} / {max}" once the text is near its limit or over it; '' while it is well within. */
export function lengthCounter(text: string, max: number, trimmed = true): string {
  const count = characterCount(trimmed ? text.trim() : text);
  return count >= Math.floor(max * COUNTER_FROM) ? `${count} / ${max}` : '';
}

export const YEAR_RULE = 'Year: four digits, for example 2021.';

/** '' for an empty year or exactly four digits; else the rule. */
export function yearProblem(year: string): string {
  return year === '' || /^\d{4}$/.test(year) ? '' : YEAR_RULE;
}
