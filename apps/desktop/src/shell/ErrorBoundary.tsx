// Keeps a window usable when its view fails to draw: a full-window notice with a reload button.
import { Component } from 'react';
import type { ErrorInfo, ReactNode } from 'react';
import { logWindowError } from '@vondo/core/log/log';
import { Button } from '../ui/Button.tsx';

interface State {
  readonly error: Error | null;
}

export class ErrorBoundary extends Component<{ children?: ReactNode }, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    logWindowError(error, info.componentStack);
  }

  override render() {
    const { error } = this.state;
    if (error === null) return this.props.children;
    return <DrawFailure message={error.message} />;
  }
}

function DrawFailure({ message }: { message: string }) {
  return (
    <div
      role="alert"
      style={{
        position: 'fixed',
        inset: 0,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 12,
        padding: 32,
        background: 'var(--app-bg)',
        color: 'var(--text-strong)',
        textAlign: 'center',
      }}
    >
      <h1 style={{ fontSize: 18, fontWeight: 700, margin: 0 }}>Vondo couldn’t draw this window</h1>
      <p style={{ fontSize: 13, color: 'var(--text-muted)', maxWidth: 420, margin: 0 }}>
        Your clips are safe. Reload the window to carry on.
      </p>
      <Button variant="primary" onClick={() => window.location.reload()}>
        Reload window
      </Button>
      <details style={{ fontSize: 11, color: 'var(--text-faint)', maxWidth: 520, userSelect: 'text' }}>
        <summary>Details</summary>
        <p style={{ margin: '6px 0 0', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>{message}</p>
      </details>
    </div>
  );
}
