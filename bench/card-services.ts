// Card services for bench pages that draw cards without pictures or application icons.
import type { CardServices } from '../apps/desktop/src/cards/services.ts';

export const quietCardServices: CardServices = {
  cachedThumbnail: () => null,
  thumbnail: async () => null,
  subscribeThumbnail: () => () => undefined,
  blobImageUrl: async () => null,
  appIcon: async () => null,
};
