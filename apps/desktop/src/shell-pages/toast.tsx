import { mountPlaceholder } from './Placeholder';

mountPlaceholder('toast', '');
