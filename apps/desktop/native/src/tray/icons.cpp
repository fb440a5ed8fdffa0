// The tray's icons, drawn in code: the paper clip as a stroked polyline, the paused slash with a clear gap
// around it, and the paste-stack badge with its digits cut out of a white pill.
#include <algorithm>
#include <array>
#include <cmath>

#include "tray.hpp"

namespace vondo::tray {
namespace {

// Draws the tray pictures pixel by pixel into RGBA buffers. The clip is drawn first by measuring
// each pixel's distance to a polyline; the paused and badge pictures start from that buffer, clear
// a margin in its alpha channel and draw their own shape into it. A small bitmap font cuts the
// badge's digits out of the pill. icon_state_for picks the picture and draw_icon renders it;
// nothing is shared but constant tables.
struct Point {
  float x;
  float y;
};

// Positions in pixels, y downwards. Order matters: each point is joined to the next, giving 15
// segments, and the last is not joined back to the first.
constexpr std::array<Point, 16> kClip = {{{30.0F, 15.8F},
                                          {18.0F, 27.8F},
                                          {12.8F, 30.2F},
                                          {6.6F, 28.2F},
                                          {4.6F, 22.2F},
                                          {6.9F, 17.1F},
                                          {19.8F, 5.0F},
                                          {23.2F, 3.8F},
                                          {26.6F, 5.1F},
                                          {28.2F, 8.6F},
                                          {26.6F, 11.8F},
                                          {14.6F, 23.8F},
                                          {13.1F, 24.2F},
                                          {11.5F, 23.1F},
                                          {11.5F, 21.0F},
                                          {22.5F, 9.8F}}};

// A 3 × 5 font, one group of three bits per row, top row first, the leftmost pixel in the highest bit.
struct Glyph {
  char character;
  std::array<std::uint8_t, 5> rows;
};
// Must contain every character badge_text can produce, as others are left blank. In '7', the rows
// 7, 1, 2, 2, 2 are a full bar, a right pixel and three middle pixels.
constexpr std::array<Glyph, 11> kFont = {{{'0', {7, 5, 5, 5, 7}},
                                          {'1', {2, 6, 2, 2, 7}},
                                          {'2', {7, 1, 7, 4, 7}},
                                          {'3', {7, 1, 7, 1, 7}},
                                          {'4', {5, 5, 7, 1, 1}},
                                          {'5', {7, 4, 7, 1, 7}},
                                          {'6', {7, 4, 7, 5, 7}},
                                          {'7', {7, 1, 2, 2, 2}},
                                          {'8', {7, 5, 7, 5, 7}},
                                          {'9', {7, 5, 7, 1, 7}},
                                          {'+', {2, 2, 7, 2, 2}}}};

// Byte offset of a pixel's red value; alpha is 3 further on. Column 1, row 2 gives (2 × 36 + 1) ×
// 4 = 292. No bounds are checked.
std::size_t at(int column, int row) { return (static_cast<std::size_t>(row) * kIconSize + column) * 4; }

// Clamped before the cast, since converting an out-of-range float to an integer is undefined.
std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0F, 255.0F)); }

float distance_to_segment(Point p, Point a, Point b) {
  const float fx = b.x - a.x;
  const float fy = b.y - a.y;
  const float g = fx * fx + fy * fy;
  Point q = a;
  if (g != 0.0F) {
    // Projects p onto the line and clamps to the segment's ends. For a = (0, 0), b = (4, 0), p =
    // (6, 0), t is 24 / 16 = 1.5, clamped to 1, so the distance is 2, measured from b. A segment
    // of zero length skips this division and measures from a.
    const float t = std::clamp(((p.x - a.x) * fx + (p.y - a.y) * fy) / g, 0.0F, 1.0F);
    q = {a.x + t * fx, a.y + t * fy};
  }
  return std::hypot(p.x - q.x, p.y - q.y);
}

// Each font pixel becomes a 2 × 2 block, so a glyph covers 6 columns from `left` and rows 23 to
// 32. Only alpha is cleared, which makes the digit a hole; the caller must keep `left` within the
// icon.
void draw_glyph(Rgba& pixels, char character, int left) {
  const auto glyph = std::find_if(kFont.begin(), kFont.end(), [&](const Glyph& g) { return g.character == character; });
  if (glyph == kFont.end()) return;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (((glyph->rows[static_cast<std::size_t>(i)] >> (2 - j)) & 1) == 0) continue;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) pixels[at(left + 2 * j + dx, 23 + 2 * i + dy) + 3] = 0;
      }
    }
  }
}

}  // namespace

Rgba clip_template_rgba() {
  Rgba pixels(kIconBytes, 0);
  for (int r = 0; r < kIconSize; ++r) {
    for (int c = 0; c < kIconSize; ++c) {
      // Distances are taken from the pixel's centre, hence the half.
      const Point p{static_cast<float>(c) + 0.5F, static_cast<float>(r) + 0.5F};
      float d = distance_to_segment(p, kClip[0], kClip[1]);
      for (std::size_t s = 1; s + 1 < kClip.size(); ++s)
        d = std::min(d, distance_to_segment(p, kClip[s], kClip[s + 1]));
      const std::size_t i = at(c, r);
      pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
      // Opaque up to 1 pixel from the line, clear from 2.5, with a linear ramp between for smooth
      // edges: at 1.75 the alpha is 0.5 × 255, rounded to 128.
      pixels[i + 3] = to_byte(std::clamp((2.5F - d) / 1.5F, 0.0F, 1.0F) * 255.0F);
    }
  }
  return pixels;
}

Rgba paused_rgba() {
  Rgba pixels = clip_template_rgba();
  auto slash_distance = [](int c, int r) {
    const Point p{static_cast<float>(c) + 0.5F, static_cast<float>(r) + 0.5F};
    // The slash runs from (6.5, 5.5) to (29.5, 30.5); 1154 is its squared length, 23² + 25².
    const float t = std::clamp(((p.x - 6.5F) * 23.0F + (p.y - 5.5F) * 25.0F) / 1154.0F, 0.0F, 1.0F);
    return std::hypot(p.x - (6.5F + 23.0F * t), p.y - (5.5F + 25.0F * t));
  };
  // The gap first, over every pixel, then the slash inside it.
  for (int r = 0; r < kIconSize; ++r) {
    for (int c = 0; c < kIconSize; ++c) {
      // The gap is total within 2.25 pixels of the slash and fades out at 3.75, wider than the
      // slash's own 1 and 2.5. Cut afterwards, it would erase the slash.
      const float k = std::clamp((3.75F - slash_distance(c, r)) / 1.5F, 0.0F, 1.0F);
      if (k > 0.0F) {
        std::uint8_t& alpha = pixels[at(c, r) + 3];
        alpha = to_byte(static_cast<float>(alpha) * (1.0F - k));
      }
    }
  }
  for (int r = 0; r < kIconSize; ++r) {
    for (int c = 0; c < kIconSize; ++c) {
      const float k = std::clamp((2.5F - slash_distance(c, r)) / 1.5F, 0.0F, 1.0F);
      if (k > 0.0F) {
        const std::size_t i = at(c, r);
        pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
        // The larger alpha wins, so the slash's soft edge never thins what remains of the clip.
        pixels[i + 3] = std::max(pixels[i + 3], to_byte(k * 255.0F));
      }
    }
  }
  return pixels;
}

std::string badge_text(std::uint64_t count) { return count <= 99 ? std::to_string(count) : "99+"; }

Rgba stack_badge_rgba(std::uint64_t count) {
  Rgba pixels = clip_template_rgba();
  const std::string text = badge_text(count);
  const int m = static_cast<int>(text.size());
  // Glyphs are 6 wide with 2 between them: 6 for "7", 14 for "42", 22 for "99+".
  const int text_width = 8 * m - 2;
  // Two pixels of padding a side, but at least 14, twice the end radius, so the clamp range 7 to w
  // - 7 below stays valid. The three texts give 14, 18 and 26.
  const int w = std::max(text_width + 4, 14);
  // A transparent margin keeps the pill apart from the clip.
  for (int r = 20; r <= 35; ++r) {
    for (int c = 34 - w; c <= 35; ++c) pixels[at(c, r) + 3] = 0;
  }
  // A capsule 14 pixels high with round ends of radius 7, its axis on y = 28.
  for (int r = 21; r <= 34; ++r) {
    for (int c = 35 - w; c <= 34; ++c) {
      const float u = static_cast<float>(c) + 0.5F - static_cast<float>(35 - w);
      const float v = static_cast<float>(r) + 0.5F - 28.0F;
      // The nearest point on the capsule's axis: between the round ends u - x is 0 and only the
      // height counts.
      const float x = std::clamp(u, 7.0F, static_cast<float>(w - 7));
      if ((u - x) * (u - x) + v * v <= 49.0F) {
        const std::size_t i = at(c, r);
        pixels[i] = pixels[i + 1] = pixels[i + 2] = pixels[i + 3] = 255;
      }
    }
  }
  // Centres the text in the pill: "7" starts at column 25, "42" at 19, "99+" at 11. The digits
  // come last because filling the pill sets alpha to 255.
  const int x0 = 35 - w + (w - text_width) / 2;
  for (int k = 0; k < m; ++k) draw_glyph(pixels, text[static_cast<std::size_t>(k)], x0 + 8 * k);
  return pixels;
}

TrayIconState icon_state_for(bool stack_active, std::uint64_t remaining, bool capture_paused) {
  // The count is kept even at 0, so an active stack with nothing left shows "0". The other states
  // carry 0, so they compare equal whatever `remaining` was.
  if (stack_active) return {TrayIconState::Kind::StackBadge, remaining};
  if (capture_paused) return {TrayIconState::Kind::Paused, 0};
  return {};
}

Rgba draw_icon(const TrayIconState& state) {
  switch (state.kind) {
    case TrayIconState::Kind::Paused:
      return paused_rgba();
    case TrayIconState::Kind::StackBadge:
      return stack_badge_rgba(state.count);
    case TrayIconState::Kind::Normal:
      break;
  }
  return clip_template_rgba();
}

}  // namespace vondo::tray
