#include "support/cm32p_playing.h"

#include <algorithm>
#include <cstddef>

namespace cm64_roms {

namespace {

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

}  // namespace

void putPlayingPatch(Bytes& b, size_t at, uint8_t tone) {
  const uint8_t patch[21] = {0, tone, 12, 64, 2, 0, 127, 0, 0, 0, 64, kReleaseOffset, 0, 0, 0, 0, 0, 0, 0, 64, 127};
  std::copy_n(patch, 21, b.begin() + std::ptrdiff_t(at));
}

void putPlayingTones(Bytes& board) {
  constexpr uint8_t kEnvelope[9] = {0x60, 0x7F, 0x50, 0x40, 0x48, 0x40, 0x40, 0x7F, 0x00};
  for (int tone = 0; tone <= kVelocitySwitch; ++tone) {
    const size_t at = kToneRecords + kToneBytes * size_t(tone);
    std::fill_n(board.begin() + std::ptrdiff_t(at + 10), kToneBytes - 10, uint8_t(0));
    board[at + 10] = tone == kRhythmTone ? 0x80 : uint8_t(tone);
    board[at + 12] = 64;  // balance
    board[at + 13] = 64;  // velocity switch point
    for (size_t sub = 0; sub < 2; ++sub) {
      const size_t r = at + 16 + 32 * sub;
      std::fill_n(board.begin() + std::ptrdiff_t(r), 11, uint8_t(127));  // every key in zone 0
      std::fill_n(board.begin() + std::ptrdiff_t(r + 11), 12, uint8_t(0xFF));
      board[r + 11] = 0;  // sample 0
      std::copy_n(kEnvelope, 9, board.begin() + std::ptrdiff_t(r + 23));
    }
  }
  // Sample 0: the fixture sample at 20000h, 200 samples, the last 140 looped.
  const uint8_t descriptor[10] = {0x00, 0x00, 0x02, 200, 0, 140, 0, 64, 60, 64};
  std::copy_n(descriptor, 10, board.begin() + 0x100);
  // Rhythm map 0 names sample record 1, whose address points at a key map
  // at 30000h: key k plays k - 24.
  board[0x377B] = 1;
  board[0x10A] = 0x00;
  board[0x10B] = 0x00;
  board[0x10C] = 0x03;
  for (uint32_t k = 0; k < 256; ++k) board[0x30000 + k] = k >= kRhythmOffset && k < 128 + kRhythmOffset ? uint8_t(k - kRhythmOffset) : 0xFF;
}

void putControlTables(Bytes& b) {
  std::fill_n(b.begin() + 0x57BC, 21, uint8_t(0x7F));  // patch byte maxima
  std::fill_n(b.begin() + 0x5985, 17, uint8_t(0x7F));  // system byte maxima
  std::fill_n(b.begin() + 0x5996, 128, uint8_t(0));    // every master volume at full level
  // Effect reloads: every table points at step 195 (voice 24's first leg,
  // silent here) or at zeros.
  std::fill_n(b.begin() + 0x64BA, 0x6596 - 0x64BA, uint8_t(0));
  for (size_t k = 0; k < 48; ++k) put16(b, 0x64BA + 2 * k, 0xA000);
  std::fill_n(b.begin() + 0x653A, 31, uint8_t(195));
  for (size_t k = 0; k < 8; ++k) put16(b, 0x6576 + 2 * k, 0x100);
  for (size_t k = 0; k < 128; ++k) put16(b, 0x6586 + 2 * k, 0x100);
  std::fill_n(b.begin() + 0xA000, 0x100, uint8_t(0));
  std::fill_n(b.begin() + 0x9944, 80, uint8_t(0));
  std::fill_n(b.begin() + 0x9994, 33, uint8_t(195));
  std::fill_n(b.begin() + 0x99B5, 34, uint8_t(195));
  std::fill_n(b.begin() + 0x99D8, 0x9A84 - 0x99D8, uint8_t(0));
  std::fill_n(b.begin() + 0x9581, 6 * 32, uint8_t(195));  // voice sends and routing
  // Pitch: frequency word 2000h + 100h per semitone, no tuning offsets, key
  // k at 256k, detune 16.
  for (size_t k = 0; k < 128; ++k) put16(b, 0x8630 + 2 * k, uint16_t(0x2000 + 0x100 * k));
  for (size_t k = 0; k < 28; ++k) put16(b, 0x8730 + 2 * k, 0x100);  // up to the tuning table
  for (size_t k = 0; k < 256; ++k) put16(b, 0x8768 + 2 * k, 0);
  for (size_t k = 0; k < 128; ++k) put16(b, 0x899C + 2 * k, uint16_t(256 * k));
  std::fill_n(b.begin() + 0x8968, 0x34, uint8_t(16));
  for (size_t w = 0; w < 128; ++w) b[0x8A9C + w] = uint8_t(std::min<size_t>(255, 2 * w + 1));  // velocity curve 0
  std::fill_n(b.begin() + 0x8E9C, 128, uint8_t(143 + 20));
  for (size_t x = 0; x < 128; ++x) b[0x8F1C + x] = uint8_t(std::min<size_t>(255, 2 * x + 40));
  std::fill_n(b.begin() + 0x8F9C, 256, uint8_t(64));
  std::fill_n(b.begin() + 0x909C, 256, uint8_t(0x7F));
  for (size_t k = 0; k < 256; ++k) put16(b, 0x919C + 2 * k, 0x0100);
  // Levels: controller value v is level v; level l is attenuation 127 - l;
  // attenuation c gives gain 255 - 2c; pan 64 splits evenly.
  for (size_t i = 0; i < 256; ++i) b[0x929C + i] = uint8_t(std::max<int>(0, 255 - 2 * int(i)));
  for (size_t i = 0; i < 128; ++i) {
    b[0x939C + i] = uint8_t(i);
    b[0x941C + i] = uint8_t(128 + i);
    b[0x9481 + i] = uint8_t(2 * i);
    b[0x9501 + i] = uint8_t(254 - 2 * i);
  }
  // Programs n < 64 play tone n % 5; programs from 64 take card tones.
  for (size_t n = 0; n < 64; ++n) putPlayingPatch(b, 0xB454 + 19 * n, uint8_t(n % 5));
  Bytes card(21);
  putPlayingPatch(card, 0, 0);
  std::copy_n(card.begin() + 2, 17, b.begin() + 0xB916);
}

}  // namespace cm64_roms
