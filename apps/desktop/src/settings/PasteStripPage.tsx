// The Paste strip tab: whether the strip takes focus when it is summoned.
import { CardGroup, SectionLabel, SettingsRow } from '../ui/Rows.tsx';
import type { SettingsPageProps } from './setting-writer.ts';

const FOCUSED = 'The strip takes focus when summoned, ready to search. Paste still goes to the app you were in.';
const PASSIVE = "The strip opens without taking focus, so the app you're in stays active. Summon again or click the strip to search.";

export function PasteStripPage({ settings, write }: SettingsPageProps) {
  // Missing counts as on: only a stored false opens the strip passive.
  const focused = settings.pasteStripOpensFocused !== false;
  return (
    <>
      <SectionLabel>Opening the strip</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Open the strip focused"
          detail={focused ? FOCUSED : PASSIVE}
          on={focused}
          onToggle={() => write('pasteStripOpensFocused', !focused)}
        />
      </CardGroup>
      <p className="settings-note">The paste strip is the quick picker you summon over any app. Its keyboard shortcuts are under Shortcuts.</p>
    </>
  );
}
