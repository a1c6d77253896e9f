#include "runtime/emulator.h"
#include "runtime/frame_handoff.h"

#include <algorithm>
#include <cstring>

#include "platform/triple_buffer.h"

namespace mac {

namespace {

constexpr int kFrameWidth = 800;
constexpr int kFrameHeight = 600;

struct FrameSlot {
  uint16_t pixels[kFrameWidth * kFrameHeight];
  int32_t width;
  int32_t height;
  int32_t aspect;
  int32_t serial;
};

platform::TripleBuffer<FrameSlot> frames;
uint32_t serial = 0;        // of the last frame published (emulator thread)
uint32_t taken_serial = 0;  // of the last frame copied out (reader)

}  // namespace

void publish_frame(const x68k_frame& frame) {
  if (!frame.ready || !frame.pixels || frame.width < 1 || frame.height < 1) return;
  // The machine never exceeds 800 x 600; the clamp keeps a slot intact if
  // it ever did.
  int32_t width = std::min(frame.width, kFrameWidth);
  int32_t height = std::min(frame.height, kFrameHeight);
  int32_t stride = frame.stride >= width ? frame.stride : width;
  FrameSlot& slot = frames.back();
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(slot.pixels + size_t(y) * width, frame.pixels + size_t(y) * stride,
                size_t(width) * sizeof(uint16_t));
  }
  slot.width = width;
  slot.height = height;
  slot.aspect = frame.aspect;
  slot.serial = static_cast<int32_t>(++serial);  // wraps after years of frames
  frames.publish();
}

}  // namespace mac

using namespace mac;

int mac_take_frame(mac_frame* out) {
  if (!out || !out->pixels) return 0;
  frames.take();
  const FrameSlot& slot = frames.front();
  uint32_t slot_serial = static_cast<uint32_t>(slot.serial);
  if (slot_serial == 0 || slot_serial == taken_serial) return 0;
  taken_serial = slot_serial;
  std::memcpy(out->pixels, slot.pixels, size_t(slot.width) * slot.height * sizeof(uint16_t));
  out->width = slot.width;
  out->height = slot.height;
  out->aspect = slot.aspect;
  out->serial = slot.serial;
  return 1;
}

void mac_fit(int width, int height, int aspect, int* x, int* y, int* fit_width,
             int* fit_height) {
  if (aspect <= 0) aspect = 1333;
  int64_t w = width, h = height, a = aspect;
  int64_t fw, fh;
  if (w * 1000 < h * a) {  // too narrow: full width, bars above and below
    fw = w;
    fh = (w * 1000 + a / 2) / a;
  } else {
    fh = h;
    fw = (h * a + 500) / 1000;
  }
  if (fit_width) *fit_width = static_cast<int>(fw);
  if (fit_height) *fit_height = static_cast<int>(fh);
  if (x) *x = static_cast<int>((w - fw) / 2);
  if (y) *y = static_cast<int>((h - fh) / 2);
}
