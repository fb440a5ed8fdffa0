import { mountPlaceholder } from './Placeholder';

mountPlaceholder('strip', 'Paste strip');
