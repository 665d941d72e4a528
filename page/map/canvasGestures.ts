// Pan and pinch on the map canvas as a small state machine, apart from the
// view: the view feeds it pointer events and applies what it answers (a
// pointer capture, new scroll offsets, a new zoom).
//
// Invariants:
// - A pan belongs to one pointer and computes from the scroll offsets and
//   pointer position at its start (panScroll), never from small steps.
// - A pinch exists only while exactly two touches are recorded; it computes
//   from the distance and zoom at its start.
// - When one of two fingers lifts, the other starts a fresh pan from its last
//   recorded position and the current offsets, so the map does not jump.
import { distance, panScroll, pinchZoom, type Point } from './viewMath';

export type PointerKind = 'mouse' | 'touch' | 'pen' | string;

export interface PointerInput {
  pointerId: number;
  pointerType: PointerKind;
  /** Screen pixels. */
  point: Point;
}

interface Pan {
  pointerId: number;
  startPointer: Point;
  startScroll: Point;
}

interface Pinch {
  startDistance: number;
  startZoom: number;
}

export interface MoveEffect {
  scroll?: Point;
  zoom?: number;
}

export class CanvasGestures {
  private pan: Pan | null = null;
  private pinch: Pinch | null = null;
  private readonly touches = new Map<number, Point>();

  get panning(): boolean {
    return this.pan !== null;
  }

  get pinching(): boolean {
    return this.pinch !== null;
  }

  /**
   * A press on the canvas itself (not on anything drawn on it). Answers
   * whether the view should capture the pointer.
   */
  press(input: PointerInput & { button: number }, scroll: Point, zoom: number): boolean {
    if (input.pointerType === 'mouse') {
      if (input.button !== 0) return false;
      this.pan = { pointerId: input.pointerId, startPointer: input.point, startScroll: scroll };
      return true;
    }
    if (input.pointerType !== 'touch') return false;
    this.touches.set(input.pointerId, input.point);
    if (this.touches.size === 1) {
      this.pinch = null;
      this.pan = { pointerId: input.pointerId, startPointer: input.point, startScroll: scroll };
    } else if (this.touches.size === 2) {
      this.pan = null;
      const [a, b] = [...this.touches.values()];
      this.pinch = { startDistance: Math.max(1, distance(a, b)), startZoom: zoom };
    }
    return true;
  }

  move(input: PointerInput): MoveEffect {
    if (input.pointerType === 'touch') {
      if (!this.touches.has(input.pointerId)) return {};
      this.touches.set(input.pointerId, input.point);
      if (this.touches.size === 2 && this.pinch) {
        const [a, b] = [...this.touches.values()];
        return { zoom: pinchZoom(this.pinch.startZoom, this.pinch.startDistance, distance(a, b)) };
      }
    }
    if (this.pan && this.pan.pointerId === input.pointerId) {
      return { scroll: panScroll(this.pan.startScroll, this.pan.startPointer, input.point) };
    }
    return {};
  }

  /** A pointer released or cancelled; `scroll` is the viewport's offsets now. */
  release(input: Pick<PointerInput, 'pointerId' | 'pointerType'>, scroll: Point): void {
    if (input.pointerType === 'touch') {
      this.touches.delete(input.pointerId);
      if (this.touches.size === 1) {
        this.pinch = null;
        const [[pointerId, point]] = [...this.touches.entries()];
        this.pan = { pointerId, startPointer: point, startScroll: scroll };
      } else {
        this.pan = null;
        if (this.touches.size < 2) this.pinch = null;
      }
      return;
    }
    if (this.pan?.pointerId === input.pointerId) this.pan = null;
  }

  /**
   * The view's scroll offsets moved under a running pan (a pinch applied as
   * it ended): the pan goes on from them.
   */
  rebasePan(scroll: Point): void {
    if (this.pan) this.pan = { ...this.pan, startScroll: scroll };
  }

  /** Forgets every gesture (the editor opened, the view went away). */
  reset(): void {
    this.pan = null;
    this.pinch = null;
    this.touches.clear();
  }
}
