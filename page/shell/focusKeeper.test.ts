// The focus keeper on a small page of cards: where focus lands when the
// pressed control is disabled for its action, changes, moves or goes away
// with its card, and that focus the user moved is left alone. A disabled
// control is blurred by hand, as Chromium does by itself.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { keepFocus } from './focusKeeper';

let stop: () => void = () => undefined;

function settle() {
  return new Promise((done) => setTimeout(done, 0));
}

function card(id: string, buttons = ['Mark Loaded', 'Mark Empty']) {
  return `<article data-trailer-id="${id}" aria-label="${id}" aria-busy="false">${buttons
    .map((label) => `<button type="button">${label}</button>`)
    .join('')}</article>`;
}

function mount(cards: string) {
  document.body.innerHTML = `
    <div id="root">
      <h1>Trellik</h1>
      <section aria-labelledby="group"><h3 id="group">In Yard</h3><div id="cards">${cards}</div></section>
      <section id="shipped"></section>
    </div>`;
  const root = document.getElementById('root')!;
  stop = keepFocus(root, {
    scopeAttributes: ['data-trailer-id', 'data-held-id'],
    standIns: { 'data-trailer-id': 'data-held-id' },
    landing: () => root.querySelector('h1'),
  });
  return root;
}

const cardOf = (id: string) => document.querySelector<HTMLElement>(`article[data-trailer-id="${id}"]`)!;
const button = (id: string, label: string) =>
  [...cardOf(id).querySelectorAll('button')].find((element) => element.textContent === label)!;

/** What holds focus, as "card/label", "card" for a card itself, or the tag of anything else. */
function focused(): string {
  const element = document.activeElement as HTMLElement;
  if (element === document.body) return 'BODY';
  if (element.matches('[data-trailer-id]')) return element.dataset.trailerId!;
  const scope = element.closest<HTMLElement>('[data-trailer-id]');
  return scope ? `${scope.dataset.trailerId}/${element.textContent}` : element.tagName;
}

/** The pressed button is disabled and its card busy while the action runs. */
async function press(id: string, label: string) {
  const pressed = button(id, label);
  pressed.focus();
  // jsdom cannot blur a disabled control: blur first, then disable in the same task.
  pressed.blur();
  cardOf(id).setAttribute('aria-busy', 'true');
  for (const element of cardOf(id).querySelectorAll('button')) element.disabled = true;
  await settle();
  expect(focused()).toBe('BODY');
}

async function finish(id: string, disabledAfter: string[] = []) {
  for (const element of cardOf(id).querySelectorAll('button')) {
    element.disabled = disabledAfter.includes(element.textContent!);
  }
  cardOf(id).setAttribute('aria-busy', 'false');
  await settle();
}

beforeEach(() => {
  stop();
});
afterEach(() => {
  stop();
  document.body.innerHTML = '';
});

describe('after an action of a card', () => {
  it('comes back to the pressed button once the action is over, not before', async () => {
    mount(card('T1') + card('T2'));
    await press('T1', 'Mark Loaded');
    await finish('T1');
    expect(focused()).toBe('T1/Mark Loaded');
  });

  it('goes to the next control of the card when the pressed one stays disabled, else the one before', async () => {
    mount(card('T1') + card('T2'));
    await press('T1', 'Mark Loaded');
    await finish('T1', ['Mark Loaded']);
    expect(focused()).toBe('T1/Mark Empty');

    button('T1', 'Mark Loaded').disabled = false;
    await press('T1', 'Mark Empty');
    await finish('T1', ['Mark Empty']);
    expect(focused()).toBe('T1/Mark Loaded');
  });

  it('stays in the card when the same trailer has another scope of another kind above it', async () => {
    mount(card('T1') + card('T2'));
    document.getElementById('root')!.prepend(
      Object.assign(document.createElement('div'), {
        innerHTML: '<div data-trailer-id="T1" aria-label="T1 on the map" tabindex="0"></div>',
      }),
    );
    await press('T1', 'Mark Loaded');
    await finish('T1', ['Mark Loaded']);
    expect(focused()).toBe('T1/Mark Empty');
  });

  it.each([
    ['the card rendered afresh with the same button', card('T1'), 'T1/Mark Loaded'],
    ['the card rendered afresh with other buttons', card('T1', ['Return']), 'T1'],
  ])('follows %s into another group', async (_case, again, expected) => {
    mount(card('T1') + card('T2'));
    await press('T1', 'Mark Loaded');
    cardOf('T1').remove();
    document.getElementById('shipped')!.innerHTML = again;
    await settle();
    expect(focused()).toBe(expected);
  });

  it('stays where the card was when it leaves a held place behind, and goes on to the next card when that closes', async () => {
    mount(card('T1') + card('T2'));
    await press('T1', 'Mark Loaded');
    cardOf('T1').outerHTML = '<article data-held-id="T1" aria-label="T1 (left this list)"></article>';
    document.getElementById('shipped')!.innerHTML = card('T1', ['Return']);
    await settle();
    expect(document.activeElement!.getAttribute('aria-label')).toBe('T1 (left this list)');
    document.querySelector('[data-held-id]')!.remove();
    await settle();
    expect(focused()).toBe('T2');
  });

  it.each([
    ['the next card', ['T1', 'T2', 'T3'], 'T2', 'T3'],
    ['the card before when it was the last', ['T1', 'T2'], 'T2', 'T1'],
    ['the group heading when it was the only one', ['T1'], 'T1', 'H3'],
  ])('lands on %s when the card is gone', async (_case, ids, gone, expected) => {
    mount(ids.map((id) => card(id)).join(''));
    await press(gone, 'Mark Loaded');
    cardOf(gone).remove();
    await settle();
    expect(focused()).toBe(expected);
    expect(document.activeElement!.getAttribute('tabindex')).toBe('-1');
  });

  it('waits while the action runs, then lands on the card when its button is gone', async () => {
    mount(card('T1') + card('T2'));
    await press('T1', 'Mark Loaded');
    button('T1', 'Mark Loaded').remove();
    await settle();
    expect(focused()).toBe('BODY');
    await finish('T1');
    expect(focused()).toBe('T1');
  });
});

describe('focus the user moved, and the start', () => {
  it('leaves focus alone when the user puts it on the page', async () => {
    mount(card('T1'));
    button('T1', 'Mark Loaded').focus();
    button('T1', 'Mark Loaded').blur();
    await settle();
    cardOf('T1').remove();
    await settle();
    expect(focused()).toBe('BODY');
  });

  it.each([
    ['ends', (id: string) => finish(id)],
    ['takes the card away', async (id: string) => cardOf(id).remove()],
  ])(
    'leaves focus alone when the user presses elsewhere while the action runs, and then %s',
    async (_case, end) => {
      mount(card('T1') + card('T2'));
      await press('T1', 'Mark Loaded');
      document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
      await end('T1');
      await settle();
      expect(focused()).toBe('BODY');
    },
  );

  it('keeps to the pressed button when it is pressed again with the pointer', async () => {
    mount(card('T1'));
    button('T1', 'Mark Loaded').focus();
    button('T1', 'Mark Loaded').dispatchEvent(new Event('pointerdown', { bubbles: true }));
    await press('T1', 'Mark Loaded');
    await finish('T1');
    expect(focused()).toBe('T1/Mark Loaded');
  });

  it('lets go once focus has left the root', async () => {
    const root = mount(card('T1'));
    const outside = document.createElement('button');
    document.body.prepend(outside);
    button('T1', 'Mark Loaded').focus();
    outside.focus();
    outside.blur();
    cardOf('T1').remove();
    await settle();
    expect(root.contains(document.activeElement)).toBe(false);
  });

  it('starts on the landing when focus is on the page body', () => {
    mount(card('T1'));
    expect(focused()).toBe('H1');
  });

  it('lands on the landing when the view without scopes is replaced', async () => {
    const root = mount('');
    const form = document.createElement('form');
    form.innerHTML = '<input aria-label="Email"><button type="submit">Sign in</button>';
    root.append(form);
    form.querySelector('button')!.focus();
    form.remove();
    await settle();
    expect(focused()).toBe('H1');
  });
});
