// The card at the top of the Support tab that invites the user to the community.
import { Button } from '../../ui/Button.tsx';
import { Glyph } from '../../ui/Glyph.tsx';

export function CommunityCard({ onJoin }: { onJoin: () => void }) {
  return (
    <div className="community-card" role="region" aria-label="Join the Vondo community">
      <span className="community-card-icon" aria-hidden="true">
        <Glyph name="chat" size={20} />
      </span>
      <div className="community-card-text">
        <h3>Join the Vondo community</h3>
        <p>Ask questions, share how you use Vondo, and hear about new releases first.</p>
      </div>
      <Button variant="primary" onClick={onJoin}>
        Join Discord
      </Button>
    </div>
  );
}
