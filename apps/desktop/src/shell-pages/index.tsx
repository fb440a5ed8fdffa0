import { mountPlaceholder } from './Placeholder';

const surface = new URLSearchParams(location.search).get('window') === 'strip' ? 'strip' : 'main';
mountPlaceholder(surface, surface === 'strip' ? 'Paste strip' : 'Vondo');
