// Backup archives: the container, the manifest check and the restore's settings merge.

export * from './archive.ts';
export { isArchivableClip, type LibrarySettings } from './records.ts';
export { validateSnapshot, type ArchiveBlob, type BackupDevice, type LibrarySnapshot } from './snapshot.ts';
export { isOutsideRetention, mergeLibrarySettings } from './settings.ts';
export * from './archive-files.ts';
