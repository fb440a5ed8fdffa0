// Which library repository the view hooks read: the window's own, unless a provider gives another
// (a page test, or a preview that shows a prepared library).
import { createContext, useContext } from 'react';
import type { ReactNode } from 'react';
import { clipRepo } from './clip-repo.ts';
import type { LibraryRepository } from './types.ts';

const LibraryContext = createContext<LibraryRepository | null>(null);

export function LibraryProvider({ repository, children }: { repository: LibraryRepository; children: ReactNode }) {
  return <LibraryContext.Provider value={repository}>{children}</LibraryContext.Provider>;
}

/** The repository the hooks of this view read. */
export function useClipRepo(): LibraryRepository {
  return useContext(LibraryContext) ?? clipRepo();
}
