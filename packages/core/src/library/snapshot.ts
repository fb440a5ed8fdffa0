// A value the screens read by identity: replaced (never mutated) on every change, with the
// listeners called after each replacement. A listener that throws does not stop the others.

export type Listener = () => void;

export class Snapshot<T> {
  #value: T;
  readonly #listeners = new Set<Listener>();

  constructor(initial: T) {
    this.#value = initial;
  }

  get = (): T => this.#value;

  subscribe = (listener: Listener): (() => void) => {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  };

  /** Replaces the value and tells the listeners. */
  set(value: T): void {
    this.#value = value;
    this.notify();
  }

  /** Tells the listeners without a new value (a member changed something they derive from it). */
  notify(): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener();
      } catch {
        // A screen's failure is its own; the other listeners still hear the change.
      }
    }
  }
}

/** Listeners that receive an argument (thumbnail listeners: a clip id, or undefined for "any"). */
export class Signal<A> {
  readonly #listeners = new Set<(argument: A) => void>();

  subscribe = (listener: (argument: A) => void): (() => void) => {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  };

  emit(argument: A): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener(argument);
      } catch {
        // As above.
      }
    }
  }
}
