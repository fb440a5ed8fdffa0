// The component tests wait for what a screen shows with testing-library's find and waitFor. Its default
// bound of one second is shorter than a render takes on a loaded CI machine running every suite side by
// side; a fault still fails, five seconds later.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 5_000 });
