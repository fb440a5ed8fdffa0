// The window's one native library (over the desktop shell) and the questions the window and its
// library repository ask about it. A repository is created with `items: fullItemBuilders()` and
// `nativeListActive: isNativeLibraryActive`, and hands in its blob reader with `setBlobTextReader`.

import type { BlobTextReader } from './native-library.ts';
import { NativeLibrary } from './native-library.ts';
import type { LibrarySurface } from './types.ts';

let windowLibrary: NativeLibrary | undefined;

/** The window's native library, created on first use. */
export function nativeLibrary(): NativeLibrary {
  windowLibrary ??= new NativeLibrary();
  return windowLibrary;
}

/** Inside the desktop shell, unless the surface's switch is "0". */
export function nativeLibraryEnabled(surface: string): boolean {
  return nativeLibrary().enabled(surface);
}

/** Enabled, and that surface's list has not failed: otherwise the repository serves the list. */
export function isNativeLibraryActive(surface: string): boolean {
  return isSurface(surface) && nativeLibrary().isActive(surface);
}

export function setBlobTextReader(reader: BlobTextReader): void {
  nativeLibrary().setBlobTextReader(reader);
}

function isSurface(surface: string): surface is LibrarySurface {
  return surface === 'main' || surface === 'strip' || surface === 'tray';
}
