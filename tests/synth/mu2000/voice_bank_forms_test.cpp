// The whole tone generator on random register-write scripts: the bank on
// its vector forms (fused multiply-add on x86-64, NEON on AArch64) gives
// the scalar reference forms' buses bit for bit, block after block, and the
// buses keep one pinned hash on every machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "synth/mu2000/tone_generator/voice_bank.h"

namespace {

using native_voice::bus_block;
using native_voice::voice_bank;
using native_voice::voice_word_reader;

constexpr uint32_t kWaveWords = 1 << 16;
constexpr uint32_t kWindowBase = 0x1000000;
constexpr uint32_t kWindowWords = 1 << 12;

// A register word of each kind, drawn so that most slots sound, loop and
// reach every bus, with the odd extreme value.
class WordSource {
 public:
  explicit WordSource(uint32_t seed) : m_rng(seed) {}

  uint16_t word(int kind) {
    const uint16_t any = uint16_t(m_rng());
    switch (kind) {
      case 1: return chance(50) ? 0 : any;  // high-pass off half the time
      case 3: return chance(50) ? 0 : any;  // half the slots without an amplitude LFO...
      case 8: return chance(50) ? uint16_t(any & 0xFF80) : any;  // ...or a pitch LFO
      case 4: return uint16_t(pick(40, 255) << 8 | (chance(25) ? 0 : pick(0, 255)));
      case 5:
      case 6: return uint16_t(pick(0, 255) << 8 | pick(0, 120));
      case 7: return uint16_t((chance(15) ? 0x8000 : 0) | pick(0, 127) << 8 | pick(0, 60));
      case 10: return uint16_t((chance(10) ? any : pick(-3000, 3000)) & 0x3FFF);
      case 11: return uint16_t(pick(-200, 200) & 0x3FFF);
      case 12: return uint16_t((chance(20) ? 0x4000 : 0) | pick(0, 63) << 8);
      case 13: return uint16_t(pick(0, 3000));
      case 14: return uint16_t((chance(15) ? 0x8000 : 0) | (pick(0, 127) << 8));
      case 15: return uint16_t(chance(20) ? pick(0, 8) : pick(0, 5000));
      case 16: {
        // Inside the wave memory, at the window's edge or anywhere.
        const int region = pick(0, 2);
        const int high = region == 0 ? 0 : region == 1 ? 0x100 : pick(0, 0x1FF);
        return uint16_t(pick(0, 3) << 14 | pick(0, 7) << 11 | pick(0, 3) << 9 | high);
      }
      case 18:
      case 19:
      case 20:
      case 21:
      case 22:
      case 23: return chance(50) ? identity_eq(kind) : uint16_t(pick(-9000, 9000));
      case 24: return uint16_t(pick(0, 40) << 8 | pick(0, 40));
      case 25:
      case 26: return uint16_t((chance(30) ? 255 : pick(0, 60)) << 8 | (chance(30) ? 255 : pick(0, 60)));
      default: return any;
    }
  }

  // The output-select triple: mostly every bus, sometimes one insertion
  // bus, sometimes nothing.
  void outputs(voice_word_reader& reader, int slot) {
    static constexpr uint16_t kOneBus[] = {0x4000, 0x1000, 1, 2, 4, 0x7777};
    if (chance(70)) {
      reader.write(slot, 27, 0x4D00), reader.write(slot, 28, 0x4800), reader.write(slot, 29, 0x4400);
    } else {
      const uint16_t v = kOneBus[pick(0, 5)];
      for (int kind = 27; kind <= 29; ++kind) reader.write(slot, kind, v);
    }
  }

  bool chance(int percent) { return pick(0, 99) < percent; }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
  uint32_t next() { return m_rng(); }

 private:
  static uint16_t identity_eq(int kind) {
    switch (kind) {
      case 18:
      case 22: return 0x1000;  // b
      case 19:
      case 21: return 0xF000;  // c = -b
      default: return 0x2000;  // a
    }
  }

  std::mt19937 m_rng;
};

struct Bank {
  Bank(const std::vector<uint8_t>& wave, std::vector<uint8_t>& window, bool reference) {
    bank->reset();
    bank->set_memory({wave.data(), kWaveWords, kWindowBase, window.data(), kWindowWords});
    bank->reference_forms = reference;
  }
  std::unique_ptr<voice_bank> bank = std::make_unique<voice_bank>();
  voice_word_reader reader{*bank};
  bus_block chips[2] = {};
};

// A fresh slot's words: kinds 0 to 26 from `word_of` in turn, then the
// output-select triple, the same on every bank.
template <typename WordOf>
void set_up_slot(Bank* const (&banks)[2], WordSource& words, int slot, WordOf word_of) {
  for (int kind = 0; kind <= 26; ++kind) {
    const uint16_t w = word_of(kind);
    for (Bank* b : banks) b->reader.write(slot, kind, w);
  }
  // Both banks see the same triple: draw it once.
  const uint32_t state = words.next();
  for (Bank* b : banks) {
    WordSource same(state);
    same.outputs(b->reader, slot);
  }
}

// A block of mostly 32 frames on both banks; whether every bus row came
// out the same.
::testing::AssertionResult render_both(Bank& vector_forms, Bank& reference, WordSource& words, unsigned& clock) {
  const int frames = words.chance(80) ? 32 : words.pick(1, 32);
  for (Bank* b : {&vector_forms, &reference}) b->bank->render(frames, clock, b->chips[0], b->chips[1]);
  clock += unsigned(frames);
  for (int chip = 0; chip < 2; ++chip) {
    for (int row = 0; row < 16; ++row) {
      if (std::memcmp(vector_forms.chips[chip].rows[row], reference.chips[chip].rows[row],
                      sizeof(float) * size_t(frames)) != 0) {
        return ::testing::AssertionFailure() << "chip " << chip << ", row " << row;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

uint64_t fnv1a(uint64_t hash, const void* bytes, size_t size) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ b[i]) * 0x100000001B3ull;
  return hash;
}

TEST(VoiceBankForms, RandomScriptsGiveTheReferenceBusesAndThePinnedHash) {
  std::mt19937 fill(9);
  std::vector<uint8_t> wave(4 * kWaveWords), window(4 * kWindowWords);
  for (uint8_t& b : wave) b = uint8_t(fill());
  for (uint8_t& b : window) b = uint8_t(fill());
  Bank vector_forms(wave, window, false), reference(wave, window, true);
  Bank* banks[2] = {&vector_forms, &reference};

  WordSource words(52);
  uint64_t hash = 0xCBF29CE484222325ull;
  unsigned clock = 0;
  int sounding_blocks = 0;
  for (int block = 0; block < 2500; ++block) {
    // Now and then a group of fresh voices on one chip...
    if (block % 40 == 0 || words.chance(3)) {
      const int chip = words.pick(0, 1);
      const uint64_t mask = uint64_t(words.next()) << 32 | words.next();
      const uint64_t group = mask & (uint64_t(words.next()) << 32 | words.next());
      for (uint64_t bits = group; bits; bits &= bits - 1) {
        const int slot = chip * 64 + __builtin_ctzll(bits);
        set_up_slot(banks, words, slot, [&](int kind) { return words.word(kind); });
      }
      for (Bank* b : banks) b->reader.key_on(chip, static_cast<unsigned long>(group));
    }
    // ...and a few words to sounding slots, any kind, any value.
    for (int w = words.pick(0, 6); w > 0; --w) {
      const int slot = words.pick(0, voice_bank::kSlots - 1);
      const int kind = words.pick(0, 31);  // kinds above 29 are ignored
      const uint16_t value = words.chance(50) ? words.word(kind) : uint16_t(words.next());
      for (Bank* b : banks) b->reader.write(slot, kind, value);
    }
    const int frames = words.chance(70) ? 32 : words.pick(1, 32);
    for (Bank* b : banks) b->bank->render(frames, clock, b->chips[0], b->chips[1]);
    clock += unsigned(frames);

    bool sounding = false;
    for (int chip = 0; chip < 2; ++chip) {
      for (int row = 0; row < 16; ++row) {
        const size_t bytes = sizeof(float) * size_t(frames);
        ASSERT_EQ(std::memcmp(vector_forms.chips[chip].rows[row], reference.chips[chip].rows[row], bytes), 0)
            << "block " << block << ", chip " << chip << ", row " << row;
        hash = fnv1a(hash, reference.chips[chip].rows[row], bytes);
        for (int i = 0; i < frames; ++i) sounding |= reference.chips[chip].rows[row][i] != 0.0f;
      }
    }
    sounding_blocks += sounding;
  }
  EXPECT_GT(sounding_blocks, 2000) << "the script keeps the bank sounding";
  EXPECT_EQ(hash, 0x18E923DD575D5E0Aull) << std::hex << hash;
}

}  // namespace

// Short compressed loops without a decay, read several samples a frame so
// that every turn decodes its bytes again: the vector bank takes them from
// running sums of the steps (every value, or only the interpolator's taps),
// the reference bank decodes them byte by byte.
// Half the memory holds gentle bytes that seldom reach a bound, half holds
// any bytes, which reach the bounds of the higher shifts every few bytes;
// the loops start anywhere, with or without an attack part, at any shift.
TEST(VoiceBankForms, ShortCompressedLoopsGiveTheReferenceBuses) {
  std::mt19937 fill(17);
  std::vector<uint8_t> wave(4 * kWaveWords), window(4 * kWindowWords);
  for (size_t i = 0; i < wave.size(); ++i) {
    const auto r = uint8_t(fill());
    wave[i] = i < wave.size() / 2 ? r : uint8_t((r & 0x80) | (r & 0x0F));
  }
  Bank vector_forms(wave, window, false), reference(wave, window, true);
  Bank* banks[2] = {&vector_forms, &reference};

  WordSource words(23);
  unsigned clock = 0;
  int summed_slots = 0;
  for (int block = 0; block < 600; ++block) {
    if (block % 50 == 0) {
      const int chip = words.pick(0, 1);
      const uint64_t group = uint64_t(words.next()) << 32 | words.next();
      for (uint64_t bits = group; bits; bits &= bits - 1) {
        const int slot = chip * 64 + __builtin_ctzll(bits);
        set_up_slot(banks, words, slot, [&](int kind) {
          uint16_t w = words.word(kind);
          switch (kind) {
            case 7: w = 0; break;                                                    // no release
            case 10: w = uint16_t(words.pick(2000, 7500)); break;                    // 2 to 100 samples a frame
            case 12: w = 0; break;                                                   // looping, no fraction
            case 13: w = uint16_t(words.chance(50) ? 0 : words.pick(1, 40)); break;  // attack part
            case 14: w = 0; break;                                                   // forward
            case 15: w = uint16_t(words.chance(10) ? words.pick(0, 3) : words.pick(4, 252)); break;
            case 16: w = uint16_t(3 << 14 | words.pick(0, 7) << 11 | 3 << 9); break;  // compressed, no decay
            default: break;
          }
          return w;
        });
      }
      for (Bank* b : banks) b->reader.key_on(chip, static_cast<unsigned long>(group));
    }
    ASSERT_TRUE(render_both(vector_forms, reference, words, clock)) << "block " << block;
    for (int s = 0; s < voice_bank::kSlots; ++s) summed_slots += vector_forms.bank->sums_ready[s];
  }
  EXPECT_GT(summed_slots, 1000) << "the loops are read from their step sums";
}

// Loops shaped like a sampled tone's: a ramp up and a ramp down, summing to
// nothing (the value comes back each turn) or drifting until a bound holds
// it, behind bytes that are silent, repeat the loop's end or are anything,
// and followed by silence, the loop's start or anything. Read at every
// pitch from a fraction of a sample a frame to a hundred, with loop
// fractions, pitch LFOs and pitch changes, and keyed on again while they
// play, the vector bank's turns give the reference bank's decode.
TEST(VoiceBankForms, RampLoopsGiveTheReferenceBusesAtAnyPitchAndStart) {
  constexpr int kRegions = 48;
  constexpr int kRegionWords = 0x200;  // a loop every 2 KiB, its lead-in before it
  std::mt19937 fill(31);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(fill); };
  std::vector<uint8_t> wave(4 * kWaveWords), window(4 * kWindowWords);
  int lengths[kRegions];
  for (int k = 0; k < kRegions; ++k) {
    const int length = k % 4 == 0 ? 64 : pick(4, 252);
    lengths[k] = length;
    const uint8_t up = uint8_t(pick(1, 127));
    const bool drifts = pick(0, 2) == 0;
    const uint8_t down = uint8_t(128 | (drifts ? pick(1, 127) : up));
    const int rise = drifts ? pick(1, length - 1) : length / 2;
    std::vector<uint8_t> loop(size_t(length), 0);
    for (int i = 0; i < length; ++i) loop[size_t(i)] = i < rise ? up : down;
    const size_t start = size_t(4 * (kRegionWords * k + kRegionWords / 2));
    const int lead = pick(0, 2), tail = pick(0, 2);
    for (size_t j = 1; j <= 4 * kRegionWords / 2 - 16; ++j) {
      const uint8_t repeat = loop[size_t(length - 1 - int((j - 1) % size_t(length)))];
      wave[start - j] = lead == 0 ? 0 : lead == 1 ? repeat : uint8_t(fill());
    }
    std::copy(loop.begin(), loop.end(), wave.begin() + std::ptrdiff_t(start));
    for (int j = 0; j < 8; ++j) {
      wave[start + size_t(length + j)] = tail == 0 ? 0 : tail == 1 ? loop[size_t(j % length)] : uint8_t(fill());
    }
  }
  Bank vector_forms(wave, window, false), reference(wave, window, true);
  Bank* banks[2] = {&vector_forms, &reference};

  WordSource words(41);
  unsigned clock = 0;
  for (int block = 0; block < 900; ++block) {
    if (block % 60 == 0) {
      const int chip = words.pick(0, 1);
      const uint64_t group = uint64_t(words.next()) << 32 | words.next();
      for (uint64_t bits = group; bits; bits &= bits - 1) {
        const int slot = chip * 64 + __builtin_ctzll(bits);
        const int region = words.pick(0, kRegions - 1);
        const int address = kRegionWords * region + kRegionWords / 2;
        const int length = words.chance(90) ? lengths[region] : words.pick(4, 252);
        set_up_slot(banks, words, slot, [&](int kind) {
          uint16_t w = words.word(kind);
          switch (kind) {
            case 7: w = 0; break;                                                                   // no release
            case 10: w = uint16_t(words.pick(-2000, 7600) & 0x3FFF); break;                         // to 100 a frame
            case 12: w = uint16_t(words.chance(50) ? 0 : words.pick(0, 63) << 8); break;           // loop fraction
            case 13: w = uint16_t(words.chance(50) ? 0 : words.pick(1, 200)); break;               // lead-in read
            case 14: w = 0; break;                                                                  // forward
            case 15: w = uint16_t(length); break;
            case 16: w = uint16_t(3 << 14 | words.pick(0, 7) << 11 | 3 << 9 | (address >> 16)); break;
            case 17: w = uint16_t(address); break;
            default: break;
          }
          return w;
        });
      }
      for (Bank* b : banks) b->reader.key_on(chip, static_cast<unsigned long>(group));
    } else if (words.chance(15)) {
      // Sounding slots keyed on again in the middle of a turn, or moved to
      // another pitch.
      const int chip = words.pick(0, 1);
      const uint64_t group = uint64_t(words.next()) << 32 | words.next();
      if (words.chance(50)) {
        for (Bank* b : banks) b->reader.key_on(chip, static_cast<unsigned long>(group & (group >> 7)));
      } else {
        const uint16_t pitch = uint16_t(words.pick(-2000, 7600) & 0x3FFF);
        for (uint64_t bits = group & (group >> 3); bits; bits &= bits - 1) {
          for (Bank* b : banks) b->reader.write(chip * 64 + __builtin_ctzll(bits), 10, pitch);
        }
      }
    }
    ASSERT_TRUE(render_both(vector_forms, reference, words, clock)) << "block " << block;
  }
}
