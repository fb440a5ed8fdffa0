// The HUD window's root until the HUD view is built into it.
export function HudView() {
  return (
    <main className="window-root hud-view">
      <h1 className="visually-hidden">Vondo alerts</h1>
    </main>
  );
}
