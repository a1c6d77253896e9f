// The CM-32P's power-on: the effect image's event list that programs each
// DSP from the program ROM, the control state's defaults and tone checks,
// the voice limit, the MIDI input queue, and the power-on of the whole part.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/cm64_roms.h"
#include "synth/cm64/pcm/cm32p_control.h"
#include "synth/cm64/pcm/midi_pacer.h"
#include "synth/cm64/pcm/pcm_scheduler.h"
#include "synth/cm64/pcm/rcc_image.h"

namespace {

using namespace cm64sim::pcm;
using cm64_roms::Bytes;

std::vector<RccEvent> powerOnList(const Bytes& rom, size_t capacity, RccImage& image, int& count) {
  image = RccImage(ProgramRom{rom.data(), rom.size()});
  std::vector<RccEvent> events(capacity);
  count = image.powerOn(events, false);
  return events;
}

// The ROM's DSP words are filled with distinct values, 0x010203 times (k+1) cut to 24 bits, so
// word 0 is 010203h and word 1 is 020406h. The capacity of 300 is exactly the list powerOn writes:
// 1 opening kind-5 event, 2 kind-0 writes, 32 kind-1 entries, 256 words, the mode, 2 fixed words,
// 4 tap words, the mode again and 1 closing kind-5 event.
TEST(RccImage, PowerOnListFromTheProgramRom) {
  cm64_roms::ProgramRom rom;
  for (int k = 0; k < 256; ++k) rom.setDspWord(k, uint32_t(0x010203 * (k + 1)) & 0xFFFFFF);
  RccImage image;
  int count = 0;
  const std::vector<RccEvent> e = powerOnList(rom.image, 300, image, count);
  ASSERT_EQ(count, 300);
  auto is = [&](size_t i, int kind, int index, uint32_t value) {
    EXPECT_EQ(e[i].kind, kind) << "event " << i;
    EXPECT_EQ(e[i].index, index) << "event " << i;
    EXPECT_EQ(e[i].value, value) << "event " << i;
  };
  is(0, 5, 0, 0xFF);
  is(1, 0, 12, 0);
  is(2, 0, 13, 0x0C);
  for (int r = 0; r < 32; ++r) is(size_t(3 + r), 1, r, 0);
  for (int k = 0; k < 256; ++k) is(size_t(35 + k), 2, k, uint32_t(0x010203 * (k + 1)) & 0xFFFFFF);
  is(291, 0, 13, 0x4C);
  is(292, 2, 28, 0xC408);
  is(293, 2, 92, 0x408);
  for (int j = 0; j < 4; ++j) {
    // Image index 68+j holds the ROM's word 69+j, hence the 69 here. Only bits 0-13 of that word
    // survive, and only the last tap word carries 5 in bits 14 and up.
    const uint32_t word = (uint32_t(0x010203 * (69 + j)) & 0x3FFF) | (j == 3 ? 5u << 14 : 0u);
    is(size_t(294 + j), 2, 68 + j, word);
  }
  is(298, 0, 13, 0x4C);
  is(299, 5, 0, 0);
  EXPECT_EQ(image.dropped, 0u);
  EXPECT_EQ(image.outLevel, 256);
  EXPECT_EQ(image.reloadStep, 0x01);
  EXPECT_EQ(image.rampBits, 0xFF);
  // The 17 system bytes are copied from ROM offset 4802h on, so savedMode and savedTime are the
  // second and third of them.
  for (size_t i = 0; i < 17; ++i) EXPECT_EQ(image.system[i], rom.image[0x4802 + i]);
  EXPECT_EQ(image.savedMode, rom.image[0x4803]);
  EXPECT_EQ(image.savedTime, rom.image[0x4804]);
}

// A 4000h-byte image ends before the DSP words and the system bytes, so every read past its end
// gives FFh. Only the fixed words 28 and 92 and the tap words 68-71 differ from 0xFFFFFF.
TEST(RccImage, ShortProgramRomReadsAsErased) {
  const Bytes rom(0x4000, 0x12);
  RccImage image;
  int count = 0;
  powerOnList(rom, 300, image, count);
  for (int k = 0; k < 256; ++k) {
    if (k == 28 || k == 92 || (k >= 68 && k <= 71)) continue;
    EXPECT_EQ(image.words[size_t(k)], 0xFFFFFFu) << k;
  }
  EXPECT_EQ(image.words[28], 0xC408u);
  EXPECT_EQ(image.words[92], 0x408u);
  // Tap steps keep bits 0-13 of the program and lose everything above 17.
  EXPECT_EQ(image.words[68], 0x3FFFu);
  EXPECT_EQ(image.words[71], 0x3FFFu | 5u << 14);
  EXPECT_EQ(image.system[0], 0xFF);
  EXPECT_EQ(image.savedMode, 0xFF);
}

// With room for only 10 events, powerOn stops writing there, and dropped counts the other 290
// events of the 300-event list.
TEST(RccImage, ListsShorterThanThePowerOn) {
  cm64_roms::ProgramRom rom;
  RccImage image;
  int count = 0;
  powerOnList(rom.image, 10, image, count);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(image.dropped, 290u);
}

// Each tap value is spread over four words as 4-bit pieces in bits 14-17, most significant piece
// first, which is why the loop shifts left by 4. Each word keeps its own bits 0-13. The cases pin
// the top two bits of the tap: 4000h alone is lost, 8000h is sent as 4000h, and C000h is sent as
// 8000h. Bits 0-13 pass unchanged.
TEST(RccImage, TapWords) {
  struct Case {
    uint16_t tap;
    uint32_t sent;
  };
  for (Case c : {Case{0x0005, 0x0005}, Case{0x4005, 0x0005}, Case{0x8005, 0x4005}, Case{0xFFFF, 0xBFFF}}) {
    RccImage image;
    image.words.fill(0x1234567);
    std::array<RccEvent, 4> items{};
    uint32_t overflow = 0;
    RccImage::Out out{items.data(), items.size(), &overflow, 0};
    out.tap(image, 40, c.tap);
    ASSERT_EQ(out.count, 4);
    uint32_t assembled = 0;
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(items[size_t(j)].index, 40 + j);
      EXPECT_EQ(items[size_t(j)].value, image.words[size_t(40 + j)]);
      EXPECT_EQ(image.words[size_t(40 + j)] & 0x3FFF, 0x1234567u & 0x3FFF);
      assembled = assembled << 4 | (image.words[size_t(40 + j)] >> 14);
    }
    EXPECT_EQ(assembled, c.sent) << "tap " << std::hex << c.tap;
  }
}

// ---- The control state and the part's power-on --------------------------------

struct Part {
  // The order of the steps matters. The board takes the loaded wave memory, the control takes the
  // ROM and the board, and the scheduler takes the control, the board and the pacer. When card is
  // true, the module's cards[1] goes in; otherwise the part has no card.
  explicit Part(const cm64_roms::Module& m, bool card = false) {
    const cm64sim::RomSet set = m.set(cm64sim::SynthModel::Cm64);
    EXPECT_TRUE(rom.load(set, card ? m.cards[1] : Bytes(), m.identity));
    board = std::make_unique<PcmBoard>(rom.waves);
    control = std::make_unique<Cm32pControl>(rom, *board);
    scheduler = std::make_unique<PcmScheduler>(*control, *board, pacer);
  }
  Cm32pRom rom;
  std::unique_ptr<PcmBoard> board;
  std::unique_ptr<Cm32pControl> control;
  // A member initializer, so the pacer is built before the constructor body hands it to the
  // scheduler. 65536 bytes gives 32769 event slots.
  MidiPacer pacer{65536};
  std::unique_ptr<PcmScheduler> scheduler;
};

const cm64_roms::Module& pcmModule() {
  static const cm64_roms::Module m = cm64_roms::makePcmModule();
  return m;
}

// The 146 default bytes are 1 to 146. The 17 system bytes come from the start of the block, but
// the part records begin at offset 14h, so part byte 0 reads 15h.
TEST(Cm32pPowerOn, DefaultsFromTheProgramRom) {
  cm64_roms::ProgramRom full;
  std::vector<uint8_t> defaults(146);
  for (size_t i = 0; i < defaults.size(); ++i) defaults[i] = uint8_t(i + 1);
  full.setDefaults(defaults);
  const auto b = powerOnDefaults(ProgramRom{full.image.data(), full.image.size()});
  for (size_t i = 0; i < 17; ++i) EXPECT_EQ(b[i], uint8_t(i + 1));
  for (size_t i = 0; i < 126; ++i) EXPECT_EQ(b[17 + i], uint8_t(0x14 + 1 + i)) << "part byte " << i;
  // An image ending inside the part records reads FFh beyond its end.
  const auto shortened = powerOnDefaults(ProgramRom{full.image.data(), 0x4820});
  // A 4820h-byte image ends right after part byte 9, which reads 14h+1+9 = 1Eh. Part byte 10 and
  // every byte after it read FFh.
  EXPECT_EQ(shortened[17 + 9], 0x1E);
  EXPECT_EQ(shortened[17 + 10], 0xFF);
  EXPECT_EQ(shortened[142], 0xFF);
}

// Each case builds a fresh part, writes the group and number bytes of part 2, and reloads only
// that tone. The tone number is checked unless the tone is missing from an empty card slot of
// group 1.
TEST(Cm32pPowerOn, ToneChecks) {
  struct Case {
    uint8_t group, number;
    bool card;
    uint8_t tone;
    bool missing;
  };
  const Case cases[] = {
      {0, 3, false, 3, false},
      {0, 83, false, 83, false},
      {0, 84, false, 85, false},  // internal tones above 83 play tone 85
      {0, uint8_t(cm64_roms::kBlankTone), false, uint8_t(cm64_roms::kBlankTone), true},
      {1, 84, true, 84, false},   // a card tone keeps its number (the card's record is not blank)
      {1, 84, false, 0, true},    // no card
  };
  for (const Case& c : cases) {
    Part part(pcmModule(), c.card);
    part.control->params.parts[2][0] = c.group;
    part.control->params.parts[2][1] = c.number;
    part.control->loadTone(2);
    EXPECT_EQ(part.control->toneMissing[2], c.missing ? 1 : 0) << int(c.group) << "/" << int(c.number);
    if (!c.missing || c.card || c.group == 0) {
      EXPECT_EQ(part.control->tone[2].number, c.tone) << int(c.group) << "/" << int(c.number);
    }
  }
}

// reset derives activeLimit from voiceLimit and clamps it to 31..64, so 20 gives 31 and 100 gives
// 64.
TEST(Cm32pPowerOn, VoiceLimit) {
  struct Case {
    int limit, active;
  };
  for (Case c : {Case{20, 31}, Case{31, 31}, Case{32, 32}, Case{64, 64}, Case{100, 64}}) {
    Part part(pcmModule());
    part.control->voiceLimit = c.limit;
    part.scheduler->reset();
    EXPECT_EQ(part.control->activeLimit, c.active) << c.limit;
  }
  Part part(pcmModule());
  part.scheduler->reset();
  // The writes turn on voices in player 0, so the test can see whether a later limit change
  // silences them.
  part.board->lpEnableGroup(0, Cause::NoteSetup, 1, 0xFF);
  part.board->lpEnableGroup(0, Cause::NoteSetup, 6, 0x0F);
  // The limit is already 31, so this call renders nothing and leaves the voices playing.
  part.control->setVoiceLimit(31, 9000);
  EXPECT_EQ(part.board->clock, 0u) << "no change, nothing rendered";
  EXPECT_NE(part.board->players[0].active, 0u);
  // A real change clamps the limit to 64, renders the board up to clock 96 and turns off every
  // voice of both players.
  part.control->setVoiceLimit(100, 9000);
  EXPECT_EQ(part.control->voiceLimit, 64);
  EXPECT_EQ(part.control->activeLimit, 64);
  EXPECT_EQ(part.board->clock, 96u);
  EXPECT_EQ(part.board->players[0].active | part.board->players[1].active, 0u);
}

// Fields are changed before reset so that each check below proves reset restores them. The pacer
// is emptied, the controllers return to defaults (bend centred at 2000h, range 12), and the voice
// partners return to FFh.
TEST(Cm32pPowerOn, TheWholePart) {
  Part part(pcmModule());
  part.pacer.byteCount = 3;
  part.pacer.dropped = 9;
  part.control->params.expression[4] = 7;
  part.control->rxWrite = 100;
  part.control->lfo[1].bend = 0;
  part.control->lfo[1].modulation = 9;
  part.control->pedal[1] = 1;
  part.control->alloc.partner[40] = 3;
  part.control->data1 = 5;
  part.scheduler->reset();

  EXPECT_EQ(part.board->clock, 0u);
  EXPECT_EQ(part.board->masterLevel, 0);
  EXPECT_EQ(part.board->gain, 1.0f);
  for (const Rcc& d : part.board->dsps) {
    EXPECT_EQ(d.mode, 0x4C);
    EXPECT_EQ(d.quietFrames, 0u);
    for (int32_t r : d.regs) EXPECT_EQ(r, 0);
    EXPECT_EQ(d.raw[28], 0xC408u & 0x3FFFF);
    EXPECT_EQ(d.taps[17], 5);
    const std::array<uint32_t, 256> program = cm64_roms::voicesToOutputs();
    EXPECT_EQ(d.raw[4], program[4]);
    EXPECT_EQ(d.sel[25], 1);
  }
  EXPECT_EQ(part.pacer.byteCount, 0u);
  EXPECT_EQ(part.pacer.dropped, 0u);
  EXPECT_EQ(part.scheduler->nextTick, 19997u);
  EXPECT_EQ(part.scheduler->work.clock, 0u);
  const Cm32pControl& c = *part.control;
  EXPECT_EQ(c.params.expression[4], 100);
  EXPECT_EQ(c.rxWrite, 0);
  EXPECT_EQ(c.data1, 0xFF);
  EXPECT_EQ(c.data2, 0xFF);
  EXPECT_EQ(c.lfo[1].bend, 0x2000);
  EXPECT_EQ(c.lfo[1].modulation, 0);
  EXPECT_EQ(c.lfo[1].bendRange, 12);
  EXPECT_EQ(c.pedal[1], 0);
  EXPECT_EQ(c.rpnNull[1], 0xFF);
  EXPECT_EQ(c.alloc.partner[40], 0xFF);
  EXPECT_EQ(c.alloc.liveVoices, 0u);
  // The per-part state is taken from the parameters. reserve comes from system bytes 4-9,
  // noteOrder from part byte 7, and toneSelect puts the group byte low and the number byte high.
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(c.reserve[size_t(p)], c.params.system[size_t(4 + p)]);
    EXPECT_EQ(c.noteOrder[size_t(p)], c.params.parts[size_t(p)][7]);
    EXPECT_EQ(c.toneSelect[size_t(p)], uint16_t(c.params.parts[size_t(p)][0] | c.params.parts[size_t(p)][1] << 8));
  }
  EXPECT_EQ(c.effects[0].words[92], 0x408u);
  EXPECT_EQ(c.effects[1].words[92], 0x408u);
}

// These are the values straight after construction, with no reset. The effect images are still
// zero, unlike the power-on values checked after reset above.
TEST(Cm32pPowerOn, ConstructionValues) {
  Part part(pcmModule());
  const Cm32pControl& c = *part.control;
  EXPECT_EQ(c.voiceLimit, 31);
  EXPECT_EQ(c.activeLimit, 31);
  EXPECT_EQ(c.reserve, (std::array<uint8_t, 6>{2, 8, 21, 0, 0, 0}));
  EXPECT_EQ(c.params.expression[0], 100);
  EXPECT_EQ(c.lfo[5].bendRange, 12);
  EXPECT_EQ(c.rxRing.size(), 65536u);
  EXPECT_EQ(c.effects[0].words[0], 0u);
}

// A ring of n bytes has n/2+1 event slots: 65536 gives 32769, 8 gives 5, and 0 gives 1. A push
// whose bytes do not fit fails and adds one to dropped.
TEST(MidiPacer, RingsAndDrops) {
  MidiPacer big(65536);
  EXPECT_EQ(big.events.size(), 32769u);
  EXPECT_EQ(big.bytes.size(), 65536u);
  MidiPacer none(0);
  EXPECT_EQ(none.events.size(), 1u);
  EXPECT_TRUE(none.bytes.empty());
  const uint8_t note[3] = {0x91, 60, 100};
  EXPECT_FALSE(none.push(note, 5));
  EXPECT_EQ(none.dropped, 1u);

  MidiPacer small(8);  // 8 bytes, 5 messages
  EXPECT_TRUE(small.push(note, 10));
  EXPECT_TRUE(small.push(note, 11));
  EXPECT_FALSE(small.push(note, 12)) << "9 bytes do not fit";
  const uint8_t one[1] = {0xF8};
  EXPECT_TRUE(small.push(one, 13));
  EXPECT_TRUE(small.push(one, 14));
  EXPECT_EQ(small.eventCount, 4u);
  EXPECT_EQ(small.events[3].time, 14u);
  EXPECT_EQ(small.bytes[6], 0xF8);
  // The queue is moved so that one event, using bytes 6-7, is left. The next write starts at (6+2)
  // mod 8 = 0, so the 3-byte note takes bytes 0-2 and event slot (3+1) mod 5 = 4. dropped stays at
  // the one earlier failure.
  small.byteHead = 6;
  small.byteCount = 2;
  small.eventHead = 3;
  small.eventCount = 1;
  EXPECT_TRUE(small.push(note, 20));
  EXPECT_EQ(small.bytes[0], 0x91) << "bytes wrap around the ring";
  EXPECT_EQ(small.events[(3 + 1) % 5].time, 20u);
  EXPECT_EQ(small.dropped, 1u);
}

}  // namespace
