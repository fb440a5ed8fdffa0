// The kinds in the library: those of the listed clips and those the repository reports as live.
import { useMemo, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { useClipRepo } from '../library/LibraryContext.tsx';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

/** `total` is the library's size: a change of it reads the repository's kinds again. */
export function useLiveKinds(clips: readonly ClipItem[], total: number | undefined): ReadonlySet<string> {
  const repo = useClipRepo() as { search?: { liveClipTypes?: () => Promise<string[]> } };
  const [liveTypes, setLiveTypes] = useState<readonly string[]>([]);
  useAsyncEffect((live) => {
    repo.search?.liveClipTypes?.().then((types) => live() && setLiveTypes(types), () => undefined);
  }, [repo, total]);
  return useMemo(() => new Set([...liveTypes, ...clips.map((clip) => clip.kind as string)]), [liveTypes, clips]);
}
