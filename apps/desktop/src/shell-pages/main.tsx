import { mountPlaceholder } from './Placeholder';

mountPlaceholder('main', 'Vondo');
