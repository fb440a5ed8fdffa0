// Where the Support tab leads. The addresses are deployment configuration.
import { SUPPORT_ADDRESS, supportMailLink } from '../../shell/labels.ts';

export const supportLinks = {
  help: 'https://vondo.app/help',
  privacy: 'https://vondo.app/privacy',
  terms: 'https://vondo.app/terms',
  website: 'https://vondo.app',
  community: 'https://discord.gg/vondo',
  address: SUPPORT_ADDRESS,
} as const;

/** A mail to support with the subject "Vondo {version} support" and the app and platform in the body. */
export const contactLink = (platform: string): string => supportMailLink(platform);
