// The in-shell host's second window: idle until the test page asks it to open a library, then it
// answers the two-window checks' requests over the shell's events.
import { servePeer } from '../../../../packages/core/test/library/two-windows-shell.ts';

servePeer();
