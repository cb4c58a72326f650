#include "context/window_icon.hpp"

#include <array>

namespace quibex {

namespace {

constexpr std::uint32_t kSize = 32;

// A rounded indigo tile with a white "Q" ring and tail, drawn at compile time.
constexpr std::array<std::uint8_t, kSize * kSize * 4> make_icon() {
  std::array<std::uint8_t, kSize * kSize * 4> px{};
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      int dx = static_cast<int>(x) * 2 - 31;  // doubled coordinates around the centre
      int dy = static_cast<int>(y) * 2 - 31;
      int corner_x = dx < -23 ? -23 - dx : (dx > 23 ? dx - 23 : 0);
      int corner_y = dy < -23 ? -23 - dy : (dy > 23 ? dy - 23 : 0);
      bool inside = corner_x * corner_x + corner_y * corner_y <= 8 * 8;
      int r2 = dx * dx + dy * dy;
      bool ring = r2 >= 13 * 13 && r2 <= 19 * 19;
      bool tail = dx >= 6 && dx <= 22 && dy >= 6 && dy <= 22 && (dx - dy) * (dx - dy) <= 16;
      auto* p = &px[(y * kSize + x) * 4];
      if (!inside) continue;  // transparent corner
      bool white = ring || tail;
      p[0] = white ? 255 : 79;
      p[1] = white ? 255 : 70;
      p[2] = white ? 255 : 229;
      p[3] = 255;
    }
  }
  return px;
}

constexpr auto kIconPixels = make_icon();
static_assert(kIconPixels.size() == 4096);

}  // namespace

WindowIcon default_window_icon() {
  return WindowIcon{kSize, kSize, kIconPixels};
}

}  // namespace quibex
