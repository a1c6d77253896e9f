/*
 * Keeps the 256 step words last sent to one effect DSP and turns each change into events appended
 * through Out, whose count each entry point returns; events past the caller's span go to dropped,
 * which each call resets. powerOn clears all state, sends the whole program from the ROM and sets
 * reloadStep to 1. Each later runPass then moves that reload on by one step, or ramps the levels
 * once it is done, and calls load for the mode and time held in system. voiceOn rewrites one
 * voice's routing and ramp words. The ROM tables hold 16-bit values, low byte first.
 */
#include "synth/cm64/pcm/rcc_image.h"

namespace cm64sim::pcm {

// A full span or a negative count stores nothing, and the event is counted in *overflow when one
// is set, so count is always the number of events stored.
void RccImage::Out::append(uint8_t kind, uint8_t index, uint32_t value) {
  if (count >= 0 && size_t(count) < capacity) {
    items[count++] = RccEvent{kind, index, value};
  } else if (overflow) {
    ++*overflow;
  }
}

void RccImage::Out::tap(RccImage& image, int first, uint16_t t) {
  const uint32_t offset = t >= 0x4000 ? uint32_t(t - 0x4000) : t;
  // For t = 4123h, steps first to first+3 get the nibbles 0, 1, 2 and 3; for t = 5, only step
  // first+3 gets a nonzero nibble.
  for (int j = 0; j < 4; ++j) {
    uint32_t& w = image.words[size_t((first + j) & 255)];
    // Bits 0-13 are kept, bits 14-17 take the nibble and the higher bits are cleared; steps wrap,
    // so first = 254 writes steps 254, 255, 0 and 1.
    w = (w & 0x3FFF) | ((offset >> (12 - 4 * j)) & 0xF) << 14;
  }
  for (int j = 0; j < 4; ++j) append(2, uint8_t(first + j), image.words[size_t((first + j) & 255)]);
}

// Fills exactly kPowerOnEvents: 3 setup events, 32 register zeros, the 256 program words, then 9
// more for the patched steps, the outputs and the level.
int RccImage::powerOn(std::span<RccEvent> out, bool) {
  words.fill(0);
  system.fill(0);
  reloadStep = rampBits = 0;
  savedMode = savedTime = savedLevel = ticks = 0;
  outLevel = fadeIn = delayLevel = 0;
  dropped = 0;

  Out o{out.data(), out.size(), &dropped, 0};
  o.append(5, 0, 0xFF);  // silence while the program loads
  o.append(0, 12, 0);
  o.append(0, 13, 0x0C);  // two's-complement inputs, outputs off
  for (int r = 0; r < 32; ++r) o.append(1, uint8_t(r), 0);
  for (uint32_t j = 0; j < 256; ++j) {
    const uint32_t at = kProgramAt + 3 * j;
    // Step words are stored high byte first, unlike the low-byte-first values that romWord reads.
    const uint32_t w = uint32_t(program.at(at)) << 16 | uint32_t(program.at(at + 1)) << 8 | program.at(at + 2);
    words[j] = w;
    o.append(2, uint8_t(j), w);
  }
  o.append(0, 13, 0x4C);  // outputs on

  for (size_t i = 0; i < system.size(); ++i) system[i] = program.at(kSystemAt + i);
  reloadStep = 1;
  rampBits = 0xFF;
  // kSystemAt is 4802h, so these equal system[1] and system[2], the mode and time that load reads.
  savedMode = program.at(0x4803);
  savedTime = program.at(0x4804);

  // Step 28 becomes a unit-gain copy of register 2 (tap nibble 3), step 92
  // the same with nibble 0.
  words[28] = 0xC408;
  o.append(2, 28, 0xC408);
  words[92] = 0x408;
  o.append(2, 92, 0x408);
  o.tap(*this, 68, 5);
  o.append(0, 13, 0x4C);
  // With outLevel at 256, the reload's first runPass skips the fade-out and goes straight on to
  // the clear step.
  outLevel = 256;
  o.append(5, 0, 0);  // full level
  return o.count;
}

namespace {

constexpr uint32_t kRouting1 = 0x9601;  // the four routing words of voice v at these + v
constexpr uint32_t kRouting2 = 0x9621;
constexpr uint32_t kRouting3 = 0x95C1;
constexpr uint32_t kRouting4 = 0x95E1;
constexpr uint32_t kClearTaps = 0x9944;   // 40 tap values
constexpr uint32_t kClearWords = 0x9994;  // 33 word numbers
constexpr uint32_t kLevelMode3 = 0x6576;  // output level per reverb level
constexpr uint32_t kLevelOther = 0x6586;
constexpr uint32_t kTapAddresses = 0x64EA;   // per mode × 8 + time: where the taps are
constexpr uint32_t kWordAddresses = 0x64BA;  // and where the words are
constexpr uint32_t kWordNumbers = 0x653A;    // 31
constexpr uint32_t kTapIndexes = 0x6559;     // 29
constexpr uint32_t kMode3Delay = 0x651A;     // 8 words by time
constexpr uint32_t kMode3Tap20 = 0x652A;
constexpr uint32_t kMode3WordNumbers = 0x99B5;  // 34
constexpr uint32_t kMode3Words = 0x99D8;
constexpr uint32_t kMode3TapIndexes = 0x9A1C;  // 33
constexpr uint32_t kMode3TapValues = 0x9A3E;
constexpr uint8_t kOutWords[2] = {46, 56};
constexpr uint8_t kFadeWords[2] = {50, 57};
constexpr uint8_t kDelayWord = 112;
constexpr uint32_t kKeepFields = 0xFFC1FF;  // all but the register field and the top byte
constexpr int kReloadWaitTicks = 10;

uint16_t romWord(const ProgramRom& rom, uint32_t at) { return uint16_t(rom.at(at) | rom.at(at + 1) << 8); }

}  // namespace

void RccImage::Out::word(RccImage& image, uint8_t index, uint32_t value) {
  image.words[index] = value;
  append(2, index, value);
}

void RccImage::setLowByte(Out& out, uint8_t index, uint8_t value) {
  out.word(*this, index, (words[index] & 0xFFFF00) | value);
}

int RccImage::voiceOn(int v, uint8_t a, uint8_t b, bool reverb, std::span<RccEvent> span, int partner) {
  dropped = 0;
  Out out{span.data(), span.size(), &dropped, 0};
  const uint32_t sendA = reverb ? 0xA00 : 0x2400;
  const uint32_t sendB = reverb ? 0xC00 : 0x2000;
  const int voices[2] = {v & 31, partner};
  for (int k = 0; k < 2; ++k) {
    const int u = voices[k];
    if (k == 1 && u == 255) break;
    const uint8_t w1 = program.at(kRouting1 + uint32_t(u & 31));
    const uint8_t w2 = program.at(kRouting2 + uint32_t(u & 31));
    const uint8_t w3 = program.at(kRouting3 + uint32_t(u & 31));
    const uint8_t w4 = program.at(kRouting4 + uint32_t(u & 31));
    // kKeepFields clears bits 9-13 and the top byte, the field that holds every send value; w1 and
    // w2 are cleared first, then w3 and w4 get their sends, then w1 and w2 get theirs.
    out.word(*this, w1, words[w1] & kKeepFields);
    out.word(*this, w2, words[w2] & kKeepFields);
    out.word(*this, w3, sendA | (words[w3] & kKeepFields));
    out.word(*this, w4, sendB | (words[w4] & kKeepFields));
    out.word(*this, w1, sendA | (words[w1] & kKeepFields));
    out.word(*this, w2, sendB | (words[w2] & kKeepFields));
  }
  for (int k = 0; k < 2; ++k) {
    const int u = voices[k];
    if (k == 1 && u == 255) break;
    setLowByte(out, program.at(kRampA + uint32_t(u & 31)), a);
    setLowByte(out, program.at(kRampB + uint32_t(u & 31)), b);
  }
  return out.count;
}

uint16_t RccImage::targetLevel() const {
  const uint8_t level = system[3];
  // When level and time are both zero the result is 256; otherwise the level alone picks a
  // two-byte entry from the mode-3 table or the other one.
  if ((level | system[2]) == 0) return 256;
  return romWord(program, (system[1] == 3 ? kLevelMode3 : kLevelOther) + 2u * level);
}

void RccImage::load(Out& out) {
  const uint8_t mode = system[1];
  const uint8_t time = system[2];
  if (mode == 3) {
    for (uint32_t n = 0; n < 33; ++n) out.tap(*this, program.at(kMode3TapIndexes + n), romWord(program, kMode3TapValues + 2 * n));
    const uint16_t e = romWord(program, kMode3Delay + 2u * time);
    out.tap(*this, 0, e);
    out.tap(*this, 104, e);
    out.tap(*this, 20, romWord(program, kMode3Tap20 + 2u * time));
    uint16_t last = 0;
    for (uint32_t n = 0; n < 34; ++n) {
      const uint8_t m = program.at(kMode3WordNumbers + n);
      last = romWord(program, kMode3Words + 2 * n);
      // FFFE00h keeps bits 9-23, so the ROM word fills the low nine bits; the 34th value is also
      // written to word 112 and is where the mode-3 delay ramp starts.
      out.word(*this, m, last | (words[m] & 0xFFFE00));
    }
    delayLevel = last;
    out.word(*this, kDelayWord, last | (words[kDelayWord] & 0xFFFE00));
    return;
  }
  // k is a byte offset into two tables of ROM addresses: mode 1 with time 2 gives k = 20, so the
  // address of the tap list is read at 64FEh.
  const uint32_t k = uint32_t((time + 8 * mode) & 0xFF) * 2;
  const uint16_t taps = romWord(program, kTapAddresses + k);
  const uint16_t values = romWord(program, kWordAddresses + k);
  for (uint32_t n = 0; n < 29; ++n) out.tap(*this, program.at(kTapIndexes + n), romWord(program, taps + 2 * n));
  for (uint32_t n = 0; n < 31; ++n) {
    const uint8_t m = program.at(kWordNumbers + n);
    out.word(*this, m, romWord(program, values + 2 * n) | (words[m] & 0xFFFE00));
  }
}

int RccImage::runPass(uint16_t addTicks, std::span<RccEvent> span) {
  dropped = 0;
  ticks = uint8_t(ticks + addTicks);
  Out out{span.data(), span.size(), &dropped, 0};
  const auto writeLevel = [&](const uint8_t (&pair)[2], uint16_t value) {
    for (uint8_t w : pair) out.word(*this, w, (words[w] & ~0x1FFu) | (value & 0x1FF));
  };
  switch (reloadStep) {
    case 1: {
      uint16_t l = outLevel;
      if (l == 256) {
        reloadStep = 2;
        break;
      }
      // 8 becomes 381, values above 259 fall by 3 each pass (300, 297, ... 261, 258), and values
      // from 3 to 259 land on 256; the next pass then clears.
      l = l == 8 ? 381 : (l >= 3 && l <= 259) ? 256 : uint16_t(l - 3);
      outLevel = l;
      writeLevel(kOutWords, l);
      break;
    }
    case 2:
      // The taps of steps 0, 4, ... 156 come from the ROM and 33 words lose their low nine bits;
      // the wait step counts ticks from this point.
      for (uint32_t n = 0; n < 40; ++n) out.tap(*this, int(4 * n), romWord(program, kClearTaps + 2 * n));
      for (uint32_t n = 0; n < 33; ++n) {
        const uint8_t m = program.at(kClearWords + n);
        out.word(*this, m, words[m] & ~0x1FFu);
      }
      ticks = 0;
      fadeIn = 256;
      reloadStep = 3;
      break;
    case 3:
      if (ticks > kReloadWaitTicks) {
        reloadStep = 4;
        out.tap(*this, 68, 5);
      }
      break;
    case 4:
      reloadStep = 5;
      load(out);
      outLevel = targetLevel();
      writeLevel(kOutWords, outLevel);
      break;
    case 5:
      // The test comes before the increment: passes that enter at 256 to 318 write 258 to 320,
      // which is 32 passes, and the pass that writes 320 ends the reload.
      if (fadeIn == 318) reloadStep = 0;
      fadeIn = uint16_t(fadeIn + 2);
      writeLevel(kFadeWords, fadeIn);
      break;
    default: {
      if ((rampBits & 3) == 0) break;
      const bool mode3 = system[1] == 3;
      if (mode3) {
        // The delay moves by one each pass toward 308 (level below 3 or time below 6) or toward
        // 304; bit 0 clears on the pass that finds it there, and that pass writes nothing.
        const uint16_t target = (system[3] < 3 || system[2] < 6) ? 308 : 304;
        if (delayLevel == target) {
          rampBits &= uint8_t(~1u);
        } else {
          delayLevel = uint16_t(delayLevel < target ? delayLevel + 1 : delayLevel - 1);
          out.word(*this, kDelayWord, (words[kDelayWord] & ~0x1FFu) | (delayLevel & 0x1FF));
        }
      } else {
        rampBits &= uint8_t(~1u);
      }
      const uint16_t target = targetLevel();
      if (outLevel == target) {
        rampBits &= uint8_t(~2u);
      } else {
        uint16_t l = outLevel;
        // 8 ranks just above 383 here: from 8 the level drops through 383, and toward a target of
        // 8 it climbs to 383 and then becomes 8.
        if (l == 8) {
          l = 383;
        } else if (target != 8) {
          l = uint16_t(l < target ? l + 1 : l - 1);
        } else {
          l = l == 383 ? 8 : uint16_t(l + 1);
        }
        outLevel = l;
        writeLevel(kOutWords, l);
      }
      break;
    }
  }
  return out.count;
}

}  // namespace cm64sim::pcm
