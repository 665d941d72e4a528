// The last line of defence of the page: a fault while drawing any screen
// shows what happened and a way back instead of an empty window. "Try again"
// draws the screens afresh (the sign-in stays, so the device access screen
// comes back with the account); "Reload Trellik" starts the page anew.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { failureMessage } from './errorText';

interface State {
  failure: unknown;
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failure: null, failed: false };

  static getDerivedStateFromError(failure: unknown): State {
    return { failure, failed: true };
  }

  componentDidCatch(failure: unknown, info: ErrorInfo): void {
    console.error('Trellik: a screen failed to draw:', failure, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const detail =
      failureMessage(this.state.failure) ||
      (typeof this.state.failure === 'string' ? this.state.failure : '');
    return (
      <div className="shell-screen">
        <main className="shell-screen-body">
          <section className="shell-card" role="alert">
            <h1>Something went wrong</h1>
            <p>Trellik could not show this screen. Nothing you saved is lost.</p>
            {detail && <p className="shell-mono">{detail}</p>}
            <div className="shell-actions">
              <button
                type="button"
                className="shell-button shell-primary"
                onClick={() => this.setState({ failure: null, failed: false })}
              >
                Try again
              </button>
              <button
                type="button"
                className="shell-button shell-secondary"
                onClick={() => window.location.reload()}
              >
                Reload Trellik
              </button>
            </div>
          </section>
        </main>
      </div>
    );
  }
}
