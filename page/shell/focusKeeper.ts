// Keeps keyboard focus where the user works. Browsers drop focus to the page
// body when the focused control is removed (every browser) or disabled
// (Chromium), which is what happens to the pressed button while its action
// runs and when the screen it was on is replaced; a keyboard user would then
// start again from the top of the page. The keeper remembers the last
// control focused inside its root and, once focus has fallen to the body,
// puts it back, in this order:
//   1. on the same control, as soon as it is usable again;
//   1a. on the place that stands in for its scope where the scope was, when
//      the scope has left (a card gone to another group leaves a held
//      place behind: focus stays where the user is and reads where it went);
//   2. on a usable control with the same name in the same scope (a card
//      rendered afresh, for instance in another group);
//   3. not yet, while the action runs: while its busy mark (the nearest
//      aria-busy around it, or the root's) says "true", or, without a busy
//      mark, while the control is there but disabled;
//   4. on the next usable control after it in its scope (it is still there
//      but stays disabled), else the one before, else the scope's landing;
//   5. on the landing of the next scope, else of the one before (the card
//      or row is gone);
//   6. on the heading of the section it was in, else on `landing()`.
// A scope is an element carrying one of the scope attributes (a trailer
// card, a table row, a device entry), told apart by its tag and that
// attribute's value; its landing is the scope itself when
// it is named (aria-label), else its first usable control. Headings and
// scopes that are focused this way get tabindex="-1". Focus that the user
// moves elsewhere (a click on the page, another window) is left alone.
//
// Invariants:
// - The keeper moves focus only while it is on the body (or nowhere).
// - It only ever focuses elements inside its root, or `landing()`'s.

const CONTROLS = 'button, input, select, textarea, a[href], [tabindex]';

export interface FocusKeeperOptions {
  /** Attributes that mark a scope; their value names it. */
  scopeAttributes?: readonly string[];
  /** Per scope attribute, the attribute of the place left standing for a scope that has gone elsewhere (same value). */
  standIns?: Readonly<Record<string, string>>;
  /** Where focus goes when nothing nearer is left; also at start when focus is on the body. */
  landing?: () => HTMLElement | null;
}

interface Remembered {
  element: HTMLElement;
  name: string;
  scope: string | null;
  scopeElement: Element | null;
  nextScope: string | null;
  previousScope: string | null;
  /** Ids of the headings of the sections around it, innermost first. */
  headings: string[];
  /** The nearest aria-busy around it when it was focused. */
  busyMark: Element | null;
}

function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}

function shown(element: Element): boolean {
  return element.isConnected && element.closest('[hidden]') === null;
}

function usable(element: Element): boolean {
  return shown(element) && !element.matches(':disabled') && element.getAttribute('tabindex') !== '-1';
}

/** What a control is called: its kind and its accessible name as the page writes it. */
export function controlName(element: Element): string {
  const input = element as HTMLInputElement;
  const label =
    element.getAttribute('aria-label') ??
    (input.labels && input.labels.length > 0 ? input.labels[0].textContent : null) ??
    element.textContent ??
    '';
  return `${element.tagName}|${element.getAttribute('type') ?? ''}|${label.trim()}`;
}

export function keepFocus(root: HTMLElement, options: FocusKeeperOptions = {}): () => void {
  const scopeAttributes = options.scopeAttributes ?? ['data-focus-scope'];
  const scopeSelector = scopeAttributes.map((name) => `[${name}]`).join(', ');
  let remembered: Remembered | null = null;
  let lost = false;

  const scopeKey = (scope: Element | null): string | null => {
    if (!scope) return null;
    const name = scopeAttributes.find((attribute) => scope.hasAttribute(attribute));
    // With its tag: a trailer's card and its block on the map are different places.
    return name ? `${scope.tagName} ${name}=${scope.getAttribute(name)}` : null;
  };
  const scopeOf = (element: Element): Element | null =>
    scopeSelector ? (element.closest(scopeSelector) as Element | null) : null;
  const findScope = (key: string | null): HTMLElement | null => {
    if (!key || !scopeSelector) return null;
    for (const scope of root.querySelectorAll<HTMLElement>(scopeSelector)) {
      if (scopeKey(scope) === key && shown(scope)) return scope;
    }
    return null;
  };
  const siblingScope = (scope: Element, direction: 'nextElementSibling' | 'previousElementSibling') => {
    for (let at = scope[direction]; at; at = at[direction]) if (scopeKey(at)) return scopeKey(at);
    return null;
  };
  const controlsIn = (area: Element) => [...area.querySelectorAll<HTMLElement>(CONTROLS)];

  function remember(element: HTMLElement) {
    const scope = scopeOf(element);
    const headings: string[] = [];
    for (
      let section = element.closest('[aria-labelledby]');
      section;
      section = section.parentElement?.closest('[aria-labelledby]') ?? null
    ) {
      if (!root.contains(section)) break;
      headings.push(...(section.getAttribute('aria-labelledby') ?? '').split(/\s+/).filter(Boolean));
    }
    remembered = {
      element,
      name: controlName(element),
      scope: scopeKey(scope),
      scopeElement: scope,
      nextScope: scope ? siblingScope(scope, 'nextElementSibling') : null,
      previousScope: scope ? siblingScope(scope, 'previousElementSibling') : null,
      headings,
      busyMark: element.closest('[aria-busy]'),
    };
    lost = false;
  }

  /** Whether the action around the control is still running; null when nothing marks it. */
  function running(memory: Remembered, scope: Element | null): boolean | null {
    const marks = [
      memory.element.isConnected ? memory.element.closest('[aria-busy]') : null,
      memory.busyMark?.isConnected ? memory.busyMark : null,
      scope?.closest('[aria-busy]') ?? null,
      root.hasAttribute('aria-busy') ? root : null,
    ].filter((mark): mark is Element => mark !== null);
    if (marks.length === 0) return null;
    return marks.some((mark) => mark.getAttribute('aria-busy') === 'true');
  }

  /** The element that should hold focus now; 'wait' while the action runs; null when nothing fits. */
  function target(memory: Remembered): HTMLElement | 'wait' | null {
    const { element } = memory;
    if (usable(element)) return element;
    const standIn = element.isConnected ? null : standInOf(memory);
    if (standIn) return standIn;
    const scope = findScope(memory.scope);
    const area = scope ?? (memory.scope ? null : root);
    const same =
      area && controlsIn(area).find((control) => usable(control) && controlName(control) === memory.name);
    if (same) return same;

    const busy = running(memory, scope);
    if (busy === true) return 'wait';
    if (busy === null && shown(element) && element.matches(':disabled')) return 'wait';

    if (scope && scope.contains(element)) {
      const controls = controlsIn(scope);
      const at = controls.indexOf(element);
      const after = controls.slice(at + 1).find(usable);
      const before = controls.slice(0, at).reverse().find(usable);
      const near = after ?? before;
      if (near) return near;
    }
    for (const key of scope ? [memory.scope] : [memory.nextScope, memory.previousScope]) {
      const found = findScope(key);
      if (found) return landingIn(found);
    }
    for (const id of memory.headings) {
      const heading = root.ownerDocument.getElementById(id);
      if (heading && root.contains(heading) && shown(heading)) return heading;
    }
    return options.landing?.() ?? null;
  }

  function standInOf(memory: Remembered): HTMLElement | null {
    if (!memory.scope || !options.standIns) return null;
    const scope = memory.scopeElement;
    for (const [attribute, standInAttribute] of Object.entries(options.standIns)) {
      const value = scope?.getAttribute(attribute);
      if (value === null || value === undefined) continue;
      for (const place of root.querySelectorAll<HTMLElement>(`[${standInAttribute}]`)) {
        if (place.getAttribute(standInAttribute) === value && shown(place)) return place;
      }
    }
    return null;
  }

  function landingIn(scope: HTMLElement): HTMLElement {
    if (scope.hasAttribute('aria-label')) return scope;
    return controlsIn(scope).find(usable) ?? scope;
  }

  function focusOn(element: HTMLElement) {
    if (!element.matches(CONTROLS)) element.setAttribute('tabindex', '-1');
    element.focus();
  }

  function restore() {
    if (!lost || !remembered) return;
    if (!focusIsLost()) {
      lost = false;
      return;
    }
    const next = target(remembered);
    if (next === 'wait') return;
    if (!next) {
      lost = false;
      remembered = null;
      return;
    }
    focusOn(next);
    // A landing that cannot take focus yet (still disabled) is tried again on the next change.
    if (document.activeElement === next) lost = false;
  }

  /** Whether focus has just fallen from the remembered control (rather than been taken away by the user). */
  function checkLoss() {
    if (!remembered || lost || !focusIsLost()) return;
    const { element } = remembered;
    if (element.isConnected && shown(element) && !element.matches(':disabled')) {
      // Still there and usable: the user put focus elsewhere on purpose.
      remembered = null;
      return;
    }
    lost = true;
  }

  const onFocusIn = (event: FocusEvent) => {
    if (event.target instanceof HTMLElement) remember(event.target);
  };
  const onFocusOut = (event: FocusEvent) => {
    if (event.relatedTarget) {
      // Focus went somewhere else on purpose; outside the root it is no longer ours to keep.
      if (!(event.relatedTarget instanceof Node && root.contains(event.relatedTarget))) remembered = null;
      return;
    }
    // Focus settles after the event: check once it has.
    queueMicrotask(() => {
      checkLoss();
      restore();
    });
  };
  const observer = new MutationObserver(() => {
    if (remembered && !lost && remembered.element.isConnected) {
      // Keep the neighbours current while the control is still there.
      const scope = scopeOf(remembered.element);
      if (scope) {
        remembered.nextScope = siblingScope(scope, 'nextElementSibling');
        remembered.previousScope = siblingScope(scope, 'previousElementSibling');
      }
    }
    checkLoss();
    restore();
  });

  // A press is the user choosing where to be: stop putting focus back, unless
  // it lands on the control that has focus (which its action may disable).
  const onPointerDown = (event: PointerEvent) => {
    lost = false;
    const active = document.activeElement;
    const onActive =
      !focusIsLost() && active !== null && event.target instanceof Node && active.contains(event.target);
    if (!onActive) remembered = null;
  };

  root.addEventListener('focusin', onFocusIn);
  root.addEventListener('focusout', onFocusOut);
  root.ownerDocument.addEventListener('pointerdown', onPointerDown, true);
  observer.observe(root, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['disabled', 'aria-busy', 'hidden'],
  });
  if (focusIsLost()) {
    const start = options.landing?.();
    if (start) focusOn(start);
  }
  return () => {
    observer.disconnect();
    root.removeEventListener('focusin', onFocusIn);
    root.removeEventListener('focusout', onFocusOut);
    root.ownerDocument.removeEventListener('pointerdown', onPointerDown, true);
  };
}
