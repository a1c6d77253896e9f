// Draws Yantu's window icon: a light "Y" on a dark rounded square, 64 x 64
// pixels, written as an uncompressed 24-bit BMP (what SDL_LoadBMP reads).
//   make_icon OUTPUT.bmp
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 64;

struct Colour {
  double r, g, b;
};

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Coverage of a shape whose signed distance is d (negative inside), with a
// one-pixel soft edge.
double coverage(double d) { return std::clamp(0.5 - d, 0.0, 1.0); }

Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void put_u16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUTPUT.bmp\n");
    return 2;
  }
  const Colour outside{0, 0, 0};
  const Colour top{0.16, 0.20, 0.32};
  const Colour bottom{0.06, 0.08, 0.14};
  const Colour letter{0.98, 0.78, 0.42};
  const double radius = 12.0, half = kSize / 2.0 - 1.0, stroke = 5.5;

  const int row_bytes = (kSize * 3 + 3) & ~3;
  const uint32_t pixel_bytes = static_cast<uint32_t>(row_bytes * kSize);
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  put_u32(out, 54 + pixel_bytes);
  put_u32(out, 0);
  put_u32(out, 54);
  put_u32(out, 40);      // BITMAPINFOHEADER
  put_u32(out, kSize);
  put_u32(out, kSize);   // positive: rows from the bottom up
  put_u16(out, 1);
  put_u16(out, 24);
  put_u32(out, 0);       // no compression
  put_u32(out, pixel_bytes);
  put_u32(out, 2835);    // 72 dpi
  put_u32(out, 2835);
  put_u32(out, 0);
  put_u32(out, 0);

  for (int row = kSize - 1; row >= 0; --row) {
    size_t written = 0;
    for (int col = 0; col < kSize; ++col) {
      const double x = col + 0.5, y = row + 0.5;
      // Rounded square: distance to a box shrunk by the corner radius.
      const double qx = std::fabs(x - kSize / 2.0) - (half - radius);
      const double qy = std::fabs(y - kSize / 2.0) - (half - radius);
      const double box = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) +
                         std::min(std::max(qx, qy), 0.0) - radius;
      Colour c = mix(outside, mix(top, bottom, y / kSize), coverage(box));
      // The letter: two arms meeting in the middle, and the stem below.
      const double arms = std::min(distance_to_segment(x, y, 17, 14, 32, 33),
                                   distance_to_segment(x, y, 47, 14, 32, 33));
      const double stem = distance_to_segment(x, y, 32, 33, 32, 51);
      c = mix(c, letter, coverage(std::min(arms, stem) - stroke / 2));
      out.push_back(static_cast<uint8_t>(std::lround(c.b * 255)));
      out.push_back(static_cast<uint8_t>(std::lround(c.g * 255)));
      out.push_back(static_cast<uint8_t>(std::lround(c.r * 255)));
      written += 3;
    }
    for (; written < static_cast<size_t>(row_bytes); ++written) out.push_back(0);
  }

  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  if (std::fclose(file) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
