// The composer's picture: one read from a file or the clipboard at a time, each new ask (or a switch of
// kind, or closing) leaving an earlier read unshown.
import { useState } from 'react';
import type { RefObject } from 'react';
import type { ComposedPicture } from './composer-model.ts';
import { clipboardPicture, NO_CLIPBOARD_IMAGE, PictureRefused, readPicture, UNREADABLE_CLIPBOARD } from './picture-read.ts';

export interface ComposerPicture {
  readonly picture: ComposedPicture | null;
  readonly take: (file: Blob & { readonly name?: string }, taken?: number) => Promise<void>;
  readonly paste: () => Promise<void>;
  readonly remove: () => void;
}

/** `generationRef` counts the asks; the composer moves it on too when a read must be forgotten. */
export function useComposerPicture(generationRef: RefObject<number>, setError: (error: string | null) => void): ComposerPicture {
  const [picture, setPicture] = useState<ComposedPicture | null>(null);

  const take = async (file: Blob & { readonly name?: string }, taken = generationRef.current + 1) => {
    generationRef.current = taken;
    setError(null);
    try {
      const read = await readPicture(file, () => generationRef.current === taken);
      if (read !== undefined && generationRef.current === taken) setPicture(read);
    } catch (failure) {
      if (generationRef.current === taken) setError(failure instanceof Error ? failure.message : String(failure));
    }
  };

  const paste = async () => {
    generationRef.current += 1;
    const taken = generationRef.current;
    setError(null);
    try {
      const file = await clipboardPicture();
      if (generationRef.current !== taken) return;
      if (file === null) setError(NO_CLIPBOARD_IMAGE);
      else await take(file, taken);
    } catch (failure) {
      if (generationRef.current === taken) setError(failure instanceof PictureRefused ? failure.message : UNREADABLE_CLIPBOARD);
    }
  };

  const remove = () => {
    generationRef.current += 1;
    setPicture(null);
    setError(null);
  };

  return { picture, take, paste, remove };
}
