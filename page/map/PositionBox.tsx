// One position on the map: its outer box on the canvas, the inner box turned
// by its rotation and carrying the drop-target key, and its open or occupied
// look. Memoised: a zoom or a pan re-renders none of them, and a refresh
// re-renders only the positions whose inputs changed.
import { memo, type KeyboardEvent, type PointerEvent } from 'react';
import type { Trailer } from '../operations/records';
import { POSITION_KEY_ATTRIBUTE } from './hitTest';
import { isDock, type PositionGeometry, type YardPosition } from './layoutModel';
import { dockLabelParts, flipsLabels } from './viewMath';
import { DWELL_STATE_LABELS, type DwellState } from '../operations/dwell/dwell';
import '../operations/dwell/dwell.css';

/** How trailer blocks respond; one object for the whole map, so it must be stable. */
export interface TrailerBlockBehaviour {
  /** Announced as a button, a tab stop, with a grab cursor. */
  interactive: boolean;
  /** Id of the element that tells how to move a trailer from the keyboard. */
  describedBy?: string;
  onPointerDown?(event: PointerEvent<HTMLElement>, trailer: Trailer, position: YardPosition): void;
  onPointerMove?(event: PointerEvent<HTMLElement>, trailer: Trailer): void;
  onPointerUp?(event: PointerEvent<HTMLElement>, trailer: Trailer): void;
  onPointerCancel?(event: PointerEvent<HTMLElement>, trailer: Trailer): void;
  onLostPointerCapture?(event: PointerEvent<HTMLElement>, trailer: Trailer): void;
  onKeyDown?(event: KeyboardEvent<HTMLElement>, trailer: Trailer): void;
  onBlur?(event: React.FocusEvent<HTMLElement>, trailer: Trailer): void;
}

export interface PositionBoxProps {
  position: YardPosition;
  geometry: PositionGeometry;
  /** The trailer shown on the position: its occupant when it is in the current yard's list. */
  trailer: Trailer | undefined;
  trailerSelected: boolean;
  trailerBehaviour: TrailerBlockBehaviour;
  /** Outline while a dragged trailer is over the position. */
  dropTarget?: 'open' | 'taken';
  /** Marked by a switcher task: the target it asks for, or the spot its trailer stands on. */
  taskMark?: 'target' | 'trailer';
  /** A dock with a slot starting within the hour: marked so the switchers see the door will be wanted. */
  slotSoon?: boolean;
  /** Picked in row selection mode: the name gets a check mark. */
  picked?: boolean;
  /** Stacking: above all while dragged in the editor, next while selected there. */
  stacking?: 'dragged' | 'selected';
  /** The editor is open: the editing look. */
  editing?: boolean;
  /**
   * Moved or turned every frame by the editor (the dragged position, the
   * members of the selected row): the box is drawn as its own composited
   * picture, placed and (without editor handles) turned by its outer box's
   * transform and stacked above the other positions, so a step needs no
   * layout and no repaint, and the page's layering need not test the other
   * positions against it.
   */
  floating?: boolean;
  onPointerDown?(event: PointerEvent<HTMLElement>, position: YardPosition): void;
  /**
   * The editor's keyboard access: the inner box becomes a tab stop announced
   * as a button with this name, described by the element `keysHintId`, and
   * pressed or not while row selection mode is on (`pickable`).
   */
  editorLabel?: string;
  keysHintId?: string;
  pickable?: boolean;
  onKeyDown?(event: KeyboardEvent<HTMLElement>, position: YardPosition): void;
  /** Drawn inside the outer box on the unrotated box (editor handles). */
  children?: React.ReactNode;
  /** The occupant's dwell ("In yard 2 d 4 h") and how it stands against the yard's limits. */
  dwellText?: string;
  dwellState?: DwellState;
}

export function trailerTooltip(positionName: string, trailer: Trailer): string {
  return [positionName, trailer.unitNumber, trailer.loadStatus].filter(Boolean).join(' · ');
}

export function trailerLabel(unit: string, dwellText = '', dwellState: DwellState = 'ok'): string {
  // The dwell comes last, so the name still starts with what the block does.
  const dwell = dwellText
    ? ` ${dwellText}${dwellState === 'ok' ? '' : `, ${DWELL_STATE_LABELS[dwellState]}`}.`
    : '';
  return `Select ${unit}; drag onto an open parking or dock spot. Use Move Trailer below for keyboard moves.${dwell}`;
}

function PositionBoxView({
  position,
  geometry,
  trailer,
  trailerSelected,
  trailerBehaviour,
  dropTarget,
  taskMark,
  picked,
  stacking,
  editing,
  floating,
  onPointerDown,
  editorLabel,
  keysHintId,
  pickable,
  onKeyDown,
  children,
  slotSoon,
  dwellText,
  dwellState,
}: PositionBoxProps) {
  const dock = isDock(position);
  const occupied = trailer !== undefined;
  const flip = flipsLabels(geometry.rotation) ? ' upright-flip' : '';
  const name = `${picked ? '✓ ' : ''}${position.name}`;
  const classes = [
    'map-spot',
    dock ? 'map-spot--dock' : 'map-spot--parking',
    occupied ? 'map-spot--occupied' : 'map-spot--open',
    dropTarget ? `map-spot--drop-${dropTarget}` : '',
    taskMark ? `map-spot--task-${taskMark}` : '',
    editing ? 'map-spot--editing' : '',
    slotSoon && dock ? 'map-spot--slot-soon' : '',
  ]
    .filter(Boolean)
    .join(' ');
  const t = trailerBehaviour;
  const turnOuter = floating && !children;
  return (
    <div
      className="map-position"
      style={{
        left: floating ? 0 : geometry.x,
        top: floating ? 0 : geometry.y,
        transform: floating
          ? `translate(${geometry.x}px, ${geometry.y}px)${turnOuter ? ` rotate(${geometry.rotation}deg)` : ''}`
          : undefined,
        willChange: floating ? 'transform' : undefined,
        width: geometry.width,
        height: geometry.height,
        // A floating box is drawn after the others, so the map's layering need not
        // test the other positions against it.
        zIndex: stacking === 'dragged' ? 3 : stacking === 'selected' ? 2 : floating ? 1 : undefined,
      }}
      onPointerDown={onPointerDown ? (event) => onPointerDown(event, position) : undefined}
    >
      <div
        className={classes}
        {...{ [POSITION_KEY_ATTRIBUTE]: position.id }}
        role={editorLabel ? 'button' : undefined}
        tabIndex={editorLabel ? 0 : undefined}
        aria-describedby={editorLabel ? keysHintId : undefined}
        aria-pressed={editorLabel && pickable ? Boolean(picked) : undefined}
        onKeyDown={onKeyDown ? (event) => onKeyDown(event, position) : undefined}
        style={
          {
            '--box-w': `${geometry.width}px`,
            '--box-h': `${geometry.height}px`,
            transform: geometry.rotation && !turnOuter ? `rotate(${geometry.rotation}deg)` : undefined,
          } as React.CSSProperties
        }
      >
        {dock && slotSoon && (
          <span
            className="slot-soon-mark"
            title="A dock slot starts within the hour"
            aria-label="Slot within the hour"
          >
            ◷
          </span>
        )}
        {editorLabel && <span className="visually-hidden">{`${editorLabel}: `}</span>}
        {dock && (
          <div className="dock-strip">
            <StackedText text={occupied ? position.name : 'DOCK'} />
          </div>
        )}
        <div className="map-spot-body">
          {!occupied && !dock && (
            <div className="spot-header">
              <span className={`spot-name${flip}`}>{name}</span>
              <span className="spot-kind">Parking</span>
            </div>
          )}
          {occupied ? (
            <>
              {!dock && (
                <div className={`spot-name spot-name--occupied${flip}`} title={position.name}>
                  {name}
                </div>
              )}
              <div
                className={`trailer-block${trailerSelected ? ' trailer-block--selected' : ''}${
                  t.interactive ? ' trailer-block--interactive' : ''
                }`}
                title={trailerTooltip(position.name, trailer)}
                // Inside an editor position (a button named by what it shows) the block is plain text.
                aria-label={editorLabel ? undefined : trailerLabel(trailer.unitNumber, dwellText, dwellState)}
                aria-describedby={t.interactive ? t.describedBy : undefined}
                data-trailer-id={trailer.id}
                role={t.interactive ? 'button' : undefined}
                tabIndex={t.interactive ? 0 : undefined}
                draggable={false}
                onPointerDown={t.onPointerDown && ((event) => t.onPointerDown!(event, trailer, position))}
                onPointerMove={t.onPointerMove && ((event) => t.onPointerMove!(event, trailer))}
                onPointerUp={t.onPointerUp && ((event) => t.onPointerUp!(event, trailer))}
                onPointerCancel={t.onPointerCancel && ((event) => t.onPointerCancel!(event, trailer))}
                onLostPointerCapture={
                  t.onLostPointerCapture && ((event) => t.onLostPointerCapture!(event, trailer))
                }
                onKeyDown={t.onKeyDown && ((event) => t.onKeyDown!(event, trailer))}
                onBlur={t.onBlur && ((event) => t.onBlur!(event, trailer))}
              >
                <span className={`trailer-unit${flip}`}>{trailer.unitNumber}</span>
                {dwellState && dwellState !== 'ok' && (
                  <span className={`map-dwell-mark map-dwell-mark--${dwellState}`} aria-hidden="true">
                    {dwellState === 'alert' ? '!' : ''}
                  </span>
                )}
              </div>
              <div className="spot-status">
                {(dock ? trailer.status : trailer.loadStatus) || (dock ? 'available' : 'Unknown load')}
              </div>
            </>
          ) : (
            <OpenBody name={position.name} dock={dock} plain={editorLabel !== undefined} />
          )}
        </div>
      </div>
      {children}
    </div>
  );
}

function OpenBody({ name, dock, plain }: { name: string; dock: boolean; plain: boolean }) {
  if (!dock) {
    return (
      <>
        <span className="plus-badge" aria-hidden="true">
          +
        </span>
        <div className="open-text">Open</div>
      </>
    );
  }
  const { word, number } = dockLabelParts(name);
  return (
    <>
      <div
        className="dock-open-label"
        role={plain ? undefined : 'group'}
        aria-label={plain ? undefined : name || 'Dock'}
      >
        <span>{word}</span>
        <span className="plus-badge">+</span>
        {number && <span>{number}</span>}
      </div>
      <div className="open-text">Open</div>
      <div className="open-sub">Available dock</div>
    </>
  );
}

/**
 * Text read top to bottom, one character a line. Upright vertical writing
 * would do the same, but WebKitGTK draws lower-case letters over each other
 * there.
 */
function StackedText({ text }: { text: string }) {
  return (
    <span className="stacked-text">
      {Array.from(text, (character, index) => (
        <span key={index}>{character}</span>
      ))}
    </span>
  );
}

export const PositionBox = memo(PositionBoxView);
