// The demo pictures shipped with the pages (`public/clip-assets/`), by name.
export const DEMO_PICTURES: readonly string[] = ['link-canvas', 'map-ferry', 'shot-checkout'];

/** The address of a demo picture named by a clip's `imageUrl`; undefined for anything else. */
export function demoPictureUrl(imageUrl: string | undefined): string | undefined {
  return imageUrl !== undefined && DEMO_PICTURES.includes(imageUrl) ? `./clip-assets/${imageUrl}.png` : undefined;
}
