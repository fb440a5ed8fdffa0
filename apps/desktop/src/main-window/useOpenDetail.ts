// The open clip as the back end's list holds it in full, read again whenever the back end changes it.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { nativeLibrary } from '@vondo/core/native-library/window';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export interface OpenDetail {
  /** The last one read; a detail of an earlier clip stays until replaced, so check its id. */
  readonly item: ClipItem | null;
  /** Reads the open clip again when it is one of these. */
  readonly refetch: (ids: readonly string[]) => void;
}

export function useOpenDetail(nativeShown: boolean, openId: string | null): OpenDetail {
  const [item, setItem] = useState<ClipItem | null>(null);
  const openIdRef = useRef(openId);
  useEffect(() => {
    openIdRef.current = openId;
  }, [openId]);
  useAsyncEffect((live) => {
    if (!nativeShown || openId === null) return undefined;
    const fetchOpen = () =>
      void nativeLibrary()
        .detail(openId)
        .then((detail) => {
          if (live()) setItem(detail);
        }, () => undefined);
    fetchOpen();
    const stop = nativeLibrary().onChange((ids) => {
      if (ids === null || ids.includes(openId)) fetchOpen();
    });
    return () => {
      stop();
    };
  }, [nativeShown, openId]);
  const refetch = useCallback(
    (ids: readonly string[]) => {
      const current = openIdRef.current;
      if (nativeShown && current !== null && ids.includes(current)) void nativeLibrary().detail(current).then((detail) => setItem(detail), () => undefined);
    },
    [nativeShown],
  );
  return { item, refetch };
}
