/*
 * Checks the drawn tray icons against geometry worked out here, not against stored pictures. Alpha
 * is what matters most: for the plain clip it follows from how far a pixel's centre lies from the
 * clip's line, and the paused icon is compared with that clip. Badges are measured by their opaque
 * columns, and their digits are read back from the holes cut in them. At the end the choice of
 * state is tested, and draw_icon must give the same pixels as the direct drawing calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tray.hpp"

namespace vondo::tray {
namespace {

struct Pixel {
  int r, g, b, a;
};

// Pixels lie row by row with four values each, so column 2 of row 1 starts at (36 + 2) * 4 = 152.
// The range is not checked: column and row must stay within 0 to 35.
Pixel pixel(const Rgba& icon, int column, int row) {
  const std::size_t i = (static_cast<std::size_t>(row) * kIconSize + column) * 4;
  return {icon[i], icon[i + 1], icon[i + 2], icon[i + 3]};
}

// The clip's polyline, kept apart from the drawing code so a wrong point there shows here.
constexpr std::array<std::array<float, 2>, 16> kPolyline = {{{30.0F, 15.8F},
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

double distance_to_clip(double x, double y) {
  double best = 1e9;
  for (std::size_t s = 0; s + 1 < kPolyline.size(); ++s) {
    const double ax = kPolyline[s][0], ay = kPolyline[s][1];
    const double fx = kPolyline[s + 1][0] - ax, fy = kPolyline[s + 1][1] - ay;
    // t is the nearest point's place on the segment, 0 at its start and 1 at its end. Without the
    // clamp, a point beyond an end would be measured to the endless line and come out too close.
    // Neighbouring points differ, so the divisor is not 0.
    const double t = std::clamp(((x - ax) * fx + (y - ay) * fy) / (fx * fx + fy * fy), 0.0, 1.0);
    best = std::min(best, std::hypot(x - (ax + t * fx), y - (ay + t * fy)));
  }
  return best;
}

TEST(TrayIcons, TemplateIsWhiteWithTheClipInAlpha) {
  const Rgba icon = clip_template_rgba();
  ASSERT_EQ(icon.size(), 5184U);
  int near = 0, far = 0;
  for (int r = 0; r < kIconSize; ++r) {
    for (int c = 0; c < kIconSize; ++c) {
      const Pixel p = pixel(icon, c, r);
      ASSERT_EQ(p.r + p.g + p.b, 3 * 255) << c << "," << r;
      const double d = distance_to_clip(c + 0.5, r + 0.5);
      // For column 29, row 15 the centre (29.5, 15.5) is about 0.57 from the first segment, so it
      // must be opaque. Distances from 2.4 to just under 2.501 are left unchecked.
      if (d <= 0.999) {
        EXPECT_EQ(p.a, 255) << c << "," << r;
        ++near;
      } else if (d >= 2.501) {
        EXPECT_EQ(p.a, 0) << c << "," << r;
        ++far;
      } else if (d < 2.4) {
        EXPECT_GT(p.a, 0) << c << "," << r;  // the stroke fades out, it does not stop short
      }
    }
  }
  // Keeps the loop from passing when hardly a pixel fell into either band.
  EXPECT_GT(near, 50);
  EXPECT_GT(far, 700);
}

TEST(TrayIcons, PausedSlashIsCutOutOfTheClip) {
  const Rgba icon = paused_rgba();
  const Rgba clip = clip_template_rgba();
  // On the slash's axis: opaque. The slash crosses the clip near (18, 18); just beside the slash, inside
  // the gap, the clip's stroke is cleared.
  EXPECT_EQ(pixel(icon, 6, 5).a, 255);
  EXPECT_EQ(pixel(icon, 29, 30).a, 255);
  EXPECT_EQ(pixel(icon, 17, 17).a, 255);
  int cleared = 0;
  for (int r = 0; r < kIconSize; ++r) {
    for (int c = 0; c < kIconSize; ++c) {
      // The slash runs from (6.5, 5.5) to (29.5, 30.5), the centres of pixels (6, 5) and (29, 30);
      // 1154 is its squared length, 23 * 23 + 25 * 25.
      const double t = std::clamp(((c + 0.5 - 6.5) * 23 + (r + 0.5 - 5.5) * 25) / 1154.0, 0.0, 1.0);
      const double d = std::hypot(c + 0.5 - (6.5 + 23 * t), r + 0.5 - (5.5 + 25 * t));
      const Pixel p = pixel(icon, c, r);
      if (d >= 3.76) {
        EXPECT_EQ(p.a, pixel(clip, c, r).a) << c << "," << r;  // untouched away from the slash
      } else if (d > 2.5 && d <= 2.9 && pixel(clip, c, r).a == 255) {
        EXPECT_LT(p.a, 128) << c << "," << r;
        ++cleared;
      }
    }
  }
  EXPECT_GT(cleared, 0);
}

TEST(TrayIcons, BadgePillsAndDigits) {
  struct Case {
    std::uint64_t count;
    std::string text;
    int width;
  };
  // The pill ends at column 34, so it starts at 34 - width + 1: column 21 for one digit, 17 for
  // two, 9 for "99+".
  for (const Case& k : {Case{7, "7", 14}, Case{42, "42", 18}, Case{100, "99+", 26}, Case{0, "0", 14}}) {
    SCOPED_TRACE(k.count);
    EXPECT_EQ(badge_text(k.count), k.text);
    const Rgba icon = stack_badge_rgba(k.count);
    for (int i = 0; i < kIconSize; ++i) {
      EXPECT_EQ(pixel(icon, 35, i).a, 0) << "column 35, row " << i;
      EXPECT_EQ(pixel(icon, i, 35).a, 0) << "row 35, column " << i;
    }
    // On the pill's axis (row 27/28 boundary, take row 28): opaque from its left end to column 34,
    // except where a digit is cut; the column left of the pill is part of the clear margin.
    int leftmost = kIconSize, rightmost = -1;
    for (int c = 0; c < kIconSize; ++c) {
      // A column counts once one of the pill's 14 rows is opaque, so the cut digits leave no gaps.
      // The search starts one column left of the pill, which exposes a pill that is too wide but
      // keeps the clip further left out.
      for (int r = 21; r <= 34; ++r) {
        if (pixel(icon, c, r).a == 255 && c >= 34 - k.width) {
          leftmost = std::min(leftmost, c);
          rightmost = std::max(rightmost, c);
        }
      }
    }
    EXPECT_EQ(rightmost, 34);
    EXPECT_EQ(rightmost - leftmost + 1, k.width);
    EXPECT_EQ(pixel(icon, 34 - k.width, 28).a, 0);
  }
}

// The digits are cut out as 2 × 2 blocks of the 3 × 5 font, from row 23.
TEST(TrayIcons, BadgeDigitsReadBack) {
  // Samples the top left pixel of each block; a clear pixel is a set dot of the font and reads as
  // 1.
  auto read_glyph = [](const Rgba& icon, int left) {
    std::string rows;
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 3; ++j) rows += pixel(icon, left + 2 * j, 23 + 2 * i).a == 0 ? '1' : '0';
      rows += i < 4 ? " " : "";
    }
    return rows;
  };
  const Rgba seven = stack_badge_rgba(7);  // one character: 4 px in from the pill's left edge at 21
  EXPECT_EQ(read_glyph(seven, 25), "111 001 010 010 010");
  const Rgba many = stack_badge_rgba(1000);  // "99+" from column 11
  EXPECT_EQ(read_glyph(many, 11), "111 101 111 001 111");
  EXPECT_EQ(read_glyph(many, 19), "111 101 111 001 111");
  EXPECT_EQ(read_glyph(many, 27), "010 010 111 010 010");
}

TEST(TrayIcons, StateChoiceAndDrawing) {
  using Kind = TrayIconState::Kind;
  EXPECT_EQ(icon_state_for(true, 3, true), (TrayIconState{Kind::StackBadge, 3}));
  // The 3 left over from an inactive stack is dropped to 0, so it cannot make two paused states
  // differ.
  EXPECT_EQ(icon_state_for(false, 3, true), (TrayIconState{Kind::Paused, 0}));
  EXPECT_EQ(icon_state_for(false, 0, false), TrayIconState{});
  EXPECT_NE((TrayIconState{Kind::StackBadge, 12}), (TrayIconState{Kind::StackBadge, 11}));
  EXPECT_EQ(draw_icon({Kind::Paused, 0}), paused_rgba());
  EXPECT_EQ(draw_icon({Kind::StackBadge, 5}), stack_badge_rgba(5));
  EXPECT_EQ(draw_icon({}), clip_template_rgba());
}

}  // namespace
}  // namespace vondo::tray
