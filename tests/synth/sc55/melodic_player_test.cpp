// MIDI intake, the simulated clock, active sensing, halting and the dormant
// front-panel and reply paths of the SC-55 player.
#include <gtest/gtest.h>

#include "player_fixture.h"

namespace {

using sc55::MidiDecoder;
using sc55_test::Rig;

// Simulated ticks in one firmware millisecond: from phase 0, 20032 ticks cross exactly one
// boundary. A frame is 625 ticks, as the render tests show.
constexpr uint64_t kMs = 20032;

// The events waiting in the 2048-entry MIDI ring, oldest first from head.
std::vector<MidiDecoder::Event> queued(const sc55_test::Player& p) {
  std::vector<MidiDecoder::Event> out;
  for (uint64_t i = 0; i < p.midiQueue.count; ++i) out.push_back(p.midiQueue.entries[(p.midiQueue.head + i) % 2048].event);
  return out;
}

// Running status repeats 90h for the second key. A real-time F8h inside SysEx leaves no trace,
// while F1h takes the 10h after it with it. A channel status ends the SysEx with its own event
// before the note. C3h takes one data byte, so 05h and 06h make two program changes.
TEST(Sc55PlayerIntake, BytesBecomeEvents) {
  using E = MidiDecoder::Event;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<E> events;
  };
  const Case cases[] = {
      {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x64},
       {{0, 0x90, 0x3C, 0x64, 2}, {0, 0x90, 0x3E, 0x64, 2}}},
      {"real time inside SysEx", {0xF0, 0x41, 0xF8, 0x10, 0xF7},
       {{2, 0xF0, 0, 0, 0}, {3, 0, 0x41, 0, 0}, {3, 0, 0x10, 0, 0}, {4, 0xF7, 0, 0, 0}}},
      {"system common inside SysEx", {0xF0, 0x41, 0xF1, 0x10, 0xF7},
       {{2, 0xF0, 0, 0, 0}, {3, 0, 0x41, 0, 0}, {4, 0xF7, 0, 0, 0}}},
      {"status byte aborts SysEx", {0xF0, 0x41, 0x90, 0x3C, 0x64},
       {{2, 0xF0, 0, 0, 0}, {3, 0, 0x41, 0, 0}, {5, 0, 0, 0, 0}, {0, 0x90, 0x3C, 0x64, 2}}},
      {"program change takes one byte", {0xC3, 0x05, 0x06}, {{0, 0xC3, 0x05, 0, 1}, {0, 0xC3, 0x06, 0, 1}}},
      {"data without status is dropped", {0x3C, 0x64}, {}},
  };
  // A fresh Rig per case, so no running status carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    EXPECT_EQ(rig.push(c.bytes), c.bytes.size());
    EXPECT_EQ(queued(*rig.player), c.events);
  }
}

// The event takes the tick of the moment it was pushed but makes no command until a render handles
// the queue.
TEST(Sc55PlayerIntake, NoteOnIsStampedAndActsAtTheNextRender) {
  Rig rig;
  rig.render(10);
  const uint64_t now = rig.player->now;
  EXPECT_EQ(rig.push({0x91, 60, 100}), 3u);
  ASSERT_EQ(rig.player->midiQueue.count, 1u);
  EXPECT_EQ(rig.player->midiQueue.front().tick, now);
  EXPECT_TRUE(rig.commands().empty());
  rig.render(1);
  ASSERT_EQ(rig.commands().size(), 1u);
  // Channel 2 is part 2; bank 0 program 0 plays tone 0.
  EXPECT_EQ(rig.commands()[0], sc55::VoiceCommand(sc55::NoteRequest{0, 2, 60, 100, 0, true}));
}

// The queue holds 2048 events, so from 2047 the first note fills the last slot. The next push
// takes only 92h and 62, which the decoder keeps, and refuses the third byte, whose finished event
// would find no room; push returns the count of bytes taken.
TEST(Sc55PlayerIntake, AFullQueueRefusesTheByteThatDoesNotFit) {
  Rig rig;
  rig.player->midiQueue.count = 2047;
  EXPECT_EQ(rig.push({0x91, 60, 100}), 3u);
  EXPECT_EQ(rig.player->midiQueue.count, 2048u);

  EXPECT_EQ(rig.push({0x92, 62, 100}), 2u);
  const MidiDecoder& d = rig.player->midiQueue.decoder;
  EXPECT_EQ(d.runningStatus, 0x92);
  EXPECT_EQ(d.status, 0x92);
  EXPECT_EQ(d.dataCount, 1);
  EXPECT_EQ(d.dataExpected, 2);
  EXPECT_EQ(d.firstData, 62);
  EXPECT_EQ(rig.player->midiQueue.count, 2048u);
}

// FEh starts active sensing, and the half-sent note leaves the decoder mid-message. Rendering 64
// frames at a time until the loss shows, it must land between 4 and 8 periods of 2400064 ticks,
// allowing one render of 64 x 625 ticks past. The loss resets part 2's expression to 127 and
// empties the decoder without halting.
TEST(Sc55PlayerSensing, SilenceAfterActiveSensingReleasesEveryPart) {
  Rig rig;
  rig.receive(0xB1, 11, 50);  // expression of part 2
  rig.push({0xFE, 0x90, 0x3C});  // a note left half-sent
  uint64_t lostAt = 0;
  for (int i = 0; i < 600 && lostAt == 0; ++i) {
    rig.render(64);
    if (rig.player->sensingLostCount != 0) lostAt = rig.player->now;
  }
  ASSERT_NE(lostAt, 0u);
  EXPECT_GE(lostAt, 4u * 2400064);
  EXPECT_LE(lostAt, 8u * 2400064 + 64 * 625);
  EXPECT_EQ(rig.player->sensingLostCount, 1u);
  EXPECT_EQ(rig.player->partSettings.parts[2].expression, 127);
  EXPECT_EQ(rig.player->midiQueue.decoder.dataCount, 0);
  EXPECT_EQ(rig.player->midiQueue.decoder.runningStatus, 0);
  EXPECT_FALSE(rig.player->isHalted());
}

// Without an FEh no timeout runs: 1500 renders of 64 frames count no loss and keep the pending
// data byte.
TEST(Sc55PlayerSensing, WithoutActiveSensingSilenceDoesNothing) {
  Rig rig;
  rig.push({0x90, 0x3C});
  for (int i = 0; i < 1500; ++i) rig.render(64);  // three seconds
  EXPECT_EQ(rig.player->sensingLostCount, 0u);
  EXPECT_EQ(rig.player->midiQueue.decoder.dataCount, 1);
}

// rig.renders records each chunk handed to the generator; with no control boundary inside, the 64
// frames go as one.
TEST(Sc55PlayerClock, IdleFramesRenderInOnePiece) {
  Rig rig;
  rig.render(300);  // control phase now 27244: the next boundary is 213 frames away
  const size_t before = rig.renders.size();
  rig.render(64);
  ASSERT_EQ(rig.renders.size(), before + 1);
  EXPECT_EQ(rig.renders.back(), 64u);
}

// The callback logs each chunk's starting tick and frame count and reports every frame done. With
// a wake-up armed 100000 ticks ahead, the boundaries are that tick and the multiples of 160256 and
// of 2400064. No chunk may hold a boundary after its first frame's tick up to its last frame's
// tick, and a chunk must begin at the first frame tick at or after it: 160256 rounds up to 257 x
// 625 = 160625.
TEST(Sc55PlayerClock, ChunksEndAtEveryHorizon) {
  Rig rig;
  std::vector<std::pair<uint64_t, uint64_t>> calls;  // start tick, frames
  auto render = [&](uint64_t frames) {
    rig.player->renderFrames(frames, [&](uint64_t k) {
      calls.emplace_back(rig.player->now, k);
      return k;
    });
  };
  render(20);
  // A prepared start waits until tick now + 100000.
  const uint64_t wake = rig.player->now + 100000;
  rig.player->voiceEngine.wakeUpArmed = true;
  rig.player->voiceEngine.wakeUpTick = wake;
  render(8000);
  std::vector<uint64_t> boundaries = {wake};
  for (uint64_t b = 160256; b < rig.player->now; b += 160256) boundaries.push_back(b);
  for (uint64_t b = 2400064; b < rig.player->now; b += 2400064) boundaries.push_back(b);
  for (uint64_t b : boundaries) {
    SCOPED_TRACE(b);
    const uint64_t expectedStart = (b + 624) / 625 * 625;
    bool startsThere = false;
    for (const auto& [start, k] : calls) {
      EXPECT_FALSE(b > start && b <= start + (k - 1) * 625) << "a render of " << k << " frames from " << start;
      startsThere |= start == expectedStart;
    }
    EXPECT_TRUE(startsThere);
  }
}

// advanceTime counts each crossed millisecond boundary off a pausing bulk transfer's countdown, so
// 100 minus the countdown is the number crossed. Reaching a boundary exactly counts: 19999 + 2 x
// 20032 + 33 ends on 60096, three boundaries, and one tick less gives two; 160000 + 256 reaches
// 160256, while 255 does not.
TEST(Sc55PlayerClock, AdvanceTimeCountsMillisecondBoundaries) {
  struct Case {
    uint32_t phase;
    uint64_t ticks;
    uint32_t crossed;
  };
  const Case cases[] = {
      {0, 20031, 0},       {0, 20032, 1},          {20031, 1, 1},     {20000, 31, 0},
      {20000, 32, 1},      {40069, 3 * kMs, 3},    {19999, 2 * kMs + 33, 3},
      {19999, 2 * kMs + 32, 2}, {160000, 255, 0}, {160000, 256, 1},  {5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "phase " << c.phase << " ticks " << c.ticks);
    Rig rig;
    sc55::BulkReplyTransfer& bulk = rig.player->bulkTransfer;
    bulk.state = sc55::BulkReplyTransfer::kPacketPause;
    bulk.countdown = 100;
    rig.player->voiceEngine.controlClock.phase = c.phase;
    rig.player->advanceTime(c.ticks);
    EXPECT_EQ(bulk.countdown, 100 - c.crossed);
  }
}

// Byte 0 of the rhythm presets at 14 halts the player as it is built; 13 does not.
TEST(Sc55PlayerHalts, DrumSetFourteenHaltsAtConstruction) {
  sc55::RhythmPresetTable rhythm = sc55_roms::rhythm_presets();
  rhythm.bytes[0] = 14;
  Rig rig(rhythm);
  EXPECT_TRUE(rig.player->isHalted());
  rhythm.bytes[0] = 13;
  EXPECT_FALSE(Rig(rhythm).player->isHalted());
}

// A velocity depth of 200 makes the note event invalid: the queue's overflow flag is set and the
// player halts. Afterwards push takes no byte and render hands no chunk to the generator.
TEST(Sc55PlayerHalts, AnInvalidEventHaltsForGood) {
  Rig rig;
  rig.player->partSettings.parts[2].velocityDepth = 200;
  rig.push({0x91, 60, 100});
  rig.render(4);
  EXPECT_TRUE(rig.player->midiQueue.overflow);
  EXPECT_TRUE(rig.player->isHalted());
  const size_t renders = rig.renders.size();
  EXPECT_EQ(rig.push({0x91, 60, 100}), 0u);
  rig.render(64);
  EXPECT_EQ(rig.renders.size(), renders);
}

// With failAdvance set the effects control fails its advance, and the player halts within the
// render.
TEST(Sc55PlayerHalts, EffectsControlFailureHalts) {
  Rig rig;
  rig.player->effectsControl.failAdvance = true;
  rig.render(600);  // past a control boundary
  EXPECT_TRUE(rig.player->isHalted());
}

// A nonzero inputHold: push still reports all three bytes taken but queues nothing.
TEST(Sc55PlayerDormant, InputHoldDropsPushedBytes) {
  Rig rig;
  rig.player->inputHold = 1;
  EXPECT_EQ(rig.push({0x91, 60, 100}), 3u);
  EXPECT_EQ(rig.player->midiQueue.count, 0u);
}

// Expression 50 on all sixteen channels and a planted portamento source on part 3; reapplyParts,
// handled by the next render and then cleared, must bring every expression back to 127 and that
// source to FFh.
TEST(Sc55PlayerDormant, ReapplyPartsResetsEveryPartsControllers) {
  Rig rig;
  for (uint8_t c = 0; c < 16; ++c) rig.receive(uint8_t(0xB0 | c), 11, 50);
  rig.player->voiceEngine.partVoiceState[3].portamentoSource = 40;
  rig.player->reapplyParts = 1;
  rig.render(2);
  EXPECT_EQ(rig.player->reapplyParts, 0);
  for (int p = 0; p < 16; ++p) EXPECT_EQ(rig.player->partSettings.parts[p].expression, 127) << p;
  EXPECT_EQ(rig.player->voiceEngine.partVoiceState[3].portamentoSource, 0xFF);
}

// A voiceLimitRequest of 32 sets the generator's limit, clears the 96 slots from 32 to 127 and is
// then cleared; part 2's level of 20 shows no reset ran.
TEST(Sc55PlayerDormant, VoiceLimitRequestRebuildsTheVoices) {
  Rig rig;
  rig.receive(0xB1, 7, 20);
  rig.player->voiceLimitRequest = 32;
  rig.render(4);
  EXPECT_EQ(rig.player->voiceLimitRequest, 0);
  EXPECT_EQ(rig.generator.voiceLimit, 32u);
  ASSERT_EQ(rig.generator.cleared.size(), 96u);
  EXPECT_EQ(rig.generator.cleared.front(), 32u);
  EXPECT_EQ(rig.generator.cleared.back(), 127u);
  // Without a pending reset the parts keep their settings.
  EXPECT_EQ(rig.player->resetsCompleted, 0u);
  EXPECT_EQ(rig.player->partSettings.parts[2].level, 20);
}

// Six adjustments applied in array order by one render, then the count cleared; true in the last
// field aims at the system, false at the part in the third. Part 2's level falls from 100 to 90,
// the system kShowOrProgram and the program step add two display events, the first a clear-text,
// and part 3's channel raised by 20 ends at 16.
TEST(Sc55PlayerDormant, QueuedAdjustmentsApplyInOrder) {
  Rig rig;
  using P = sc55::PartParameter;
  auto& player = *rig.player;
  // Master volume starts at 127: +5 then -3 gives 124, the other order 127.
  player.adjustments[0] = {P::kVolumeOrLevel, 5, 0, true};
  player.adjustments[1] = {P::kVolumeOrLevel, -3, 0, true};
  player.adjustments[2] = {P::kVolumeOrLevel, -10, 2, false};
  player.adjustments[3] = {P::kShowOrProgram, 0, 0, true};
  // The rhythm part steps to the next program with a drum set: 8.
  player.adjustments[4] = {P::kShowOrProgram, 1, 0, false};
  player.adjustments[5] = {P::kDeviceIdOrChannel, 20, 3, false};
  player.adjustmentCount = 6;
  const uint64_t events = player.displayEvents.count;
  rig.render(2);
  EXPECT_EQ(player.adjustmentCount, 0u);
  EXPECT_EQ(player.systemSettings.master.volume, 124);
  EXPECT_EQ(player.partSettings.parts[2].level, 90);
  EXPECT_EQ(player.displayEvents.count, events + 2);
  EXPECT_EQ(player.displayEvents.latestText.kind, sc55::DisplayEvent::kClearText);
  EXPECT_EQ(player.partSettings.parts[0].program, 8);
  EXPECT_EQ(player.rhythmSetup.keyMaps[0].tones[40], 100 + (40 + 1) % 120);
  EXPECT_EQ(player.partSettings.receive[3].channel, 16);  // off
}

// With parameterReply on, an RQ1 is answered in the replies queue by a DT1 of the requested bytes
// and a checksum that brings address plus data to a multiple of 80h.
TEST(Sc55PlayerDormant, ParameterReplyIsADataSetWithItsChecksum) {
  Rig rig;
  rig.player->replySwitches.parameterReply = true;
  // RQ1 for the master volume (40 00 04, size 1).
  rig.push({0xF0, 0x41, 0x10, 0x42, 0x11, 0x40, 0x00, 0x04, 0x00, 0x00, 0x01, 0x3B, 0xF7});
  rig.render(1);
  ASSERT_EQ(rig.player->replies.count, 1u);
  const sc55::ParameterReply& reply = rig.player->replies.entries[0];
  const std::vector<uint8_t> got(reply.bytes.begin(), reply.bytes.begin() + reply.length);
  // 40h + 00h + 04h + 7Fh = 0C3h; 80h - 43h = 3Dh.
  EXPECT_EQ(got, (std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x3D, 0xF7}));

  // A request for the part's tone number answers bank and program.
  rig.player->partSettings.parts[1].program = 33;
  // A size of 2 at 40 11 00 answers bank 0 and program 33: 40h + 11h + 00h + 00h + 21h = 72h, and
  // 80h - 72h = 0Eh.
  rig.push({0xF0, 0x41, 0x10, 0x42, 0x11, 0x40, 0x11, 0x00, 0x00, 0x00, 0x02, 0x2D, 0xF7});
  rig.render(1);
  ASSERT_EQ(rig.player->replies.count, 2u);
  const sc55::ParameterReply& second = rig.player->replies.entries[1];
  EXPECT_EQ(std::vector<uint8_t>(second.bytes.begin(), second.bytes.begin() + second.length),
            (std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x00, 0x00, 33, 0x0E, 0xF7}));
}

// With bulkReply on, the first render readies a two-packet transfer and sets flushInput; the three
// notes after the RQ1 stay queued, and bytes pushed during the transfer are taken and dropped.
TEST(Sc55PlayerDormant, BulkTransferIsPacedAndThenFlushesInput) {
  Rig rig;
  auto& player = *rig.player;
  player.replySwitches.bulkReply = true;
  // RQ1 for 256 layout bytes from 48 00 00 (512 data bytes: two packets),
  // then notes that wait for the transfer.
  rig.push({0xF0, 0x41, 0x10, 0x42, 0x11, 0x48, 0x00, 0x00, 0x00, 0x04, 0x00, 0x34, 0xF7, 0x91, 60, 100, 62, 100,
            64, 100});
  rig.render(1);
  sc55::BulkReplyTransfer& bulk = player.bulkTransfer;
  ASSERT_EQ(bulk.state, sc55::BulkReplyTransfer::kReady);
  EXPECT_EQ(bulk.packetCount, 2u);
  EXPECT_TRUE(player.flushInput);
  EXPECT_EQ(player.midiQueue.count, 3u);
  EXPECT_EQ(rig.push({0x91, 65, 100}), 3u);  // taken and dropped while sending
  EXPECT_EQ(player.midiQueue.count, 3u);

  // Firmware milliseconds count from the control task's phase.
  player.advanceTime((kMs - player.voiceEngine.controlClock.phase % kMs) % kMs);
  // Each packet goes as four 64-byte chunks, each keeping the sender busy one millisecond: one
  // tick short it is still sending, the next tick readies the following chunk. Between packets the
  // transfer pauses 40 ms, still paused after 39 and ready at packet 1 after the fortieth; after
  // packet 1's last chunk it is idle.
  for (uint32_t packet = 0; packet < 2; ++packet) {
    for (uint32_t chunk = 0; chunk < 4; ++chunk) {
      SCOPED_TRACE(testing::Message() << "packet " << packet << " chunk " << chunk);
      bulk.sendChunk();
      player.advanceTime(kMs - 1);
      EXPECT_EQ(bulk.state, sc55::BulkReplyTransfer::kSendingChunk);
      player.advanceTime(1);
      if (chunk < 3) {
        EXPECT_EQ(bulk.state, sc55::BulkReplyTransfer::kReady);
        EXPECT_EQ(bulk.position, 64 * (chunk + 1));
      }
    }
    if (packet == 0) {
      EXPECT_EQ(bulk.state, sc55::BulkReplyTransfer::kPacketPause);
      player.advanceTime(39 * kMs);
      EXPECT_EQ(bulk.state, sc55::BulkReplyTransfer::kPacketPause);
      player.advanceTime(kMs);
      EXPECT_EQ(bulk.state, sc55::BulkReplyTransfer::kReady);
      EXPECT_EQ(bulk.packetIndex, 1u);
    }
  }
  EXPECT_EQ(bulk.state, sc55::BulkReplyTransfer::kIdle);
  // The next command work takes one settled event, then discards the rest.
  rig.render(2);
  EXPECT_FALSE(player.flushInput);
  EXPECT_EQ(player.midiQueue.count, 0u);
  EXPECT_EQ(rig.commands().size(), 1u);
}

// The LFO table reads 0, 255 and 0 at entries 0, 64 and 128, and 129 holds -6 as a byte. Pitch
// conversion gives 32768 at 0 and half that, 16384, at -12000.
TEST(Sc55PlayerTables, PitchConversionAndLfoEntries) {
  Rig rig;
  const sc55::LfoWaveformTables& lfo = rig.player->lfoTables;
  EXPECT_EQ(lfo[0], 0);
  EXPECT_EQ(lfo[64], 255);
  EXPECT_EQ(lfo[128], 0);
  EXPECT_EQ(lfo[129], uint8_t(-6));
  // x = 0: the octave's first coarse step, 32768.
  EXPECT_EQ(rig.player->pitchConversion.convert(0), 32768u);
  EXPECT_EQ(rig.player->pitchConversion.convert(-12000), 16384u);
}

// Two rigs keep separate state: a note on one commands only that one, and their display event
// streams carry different instance values.
TEST(Sc55PlayerTables, TwoPlayersLiveSideBySide) {
  Rig a, b;
  a.push({0x91, 60, 100});
  a.render(2);
  b.render(2);
  EXPECT_EQ(a.commands().size(), 1u);
  EXPECT_TRUE(b.commands().empty());
  EXPECT_NE(a.player->displayEvents.instance, b.player->displayEvents.instance);
}

}  // namespace

namespace {

// A chip that numbers the frames it renders and reports a loop once.
struct NumberingChip {
  struct Frame {
    int32_t left = 0, right = 0;
  };
  // Members without behaviour: no voice reports active, install and update do nothing, and
  // completeEnable always succeeds.
  uint32_t voiceLimit = 24;
  // -1 means no loop report pending; renderBlock sets 5 when it reports.
  int32_t pendingLoopVoice = -1;
  std::array<sc55::tone::Voice, 128> voices{};
  std::array<uint16_t, 128> pitch{};
  bool isActive(uint32_t) const { return false; }
  std::array<uint32_t, 4> activeVoices{};
  uint16_t noise = 0;
  void install(uint32_t, const sc55::VoiceRenderStart&) {}
  bool completeEnable(uint32_t, uint16_t, uint16_t) { return true; }
  // The control pass's register calls.
  uint64_t synchronizeEnvelopes(uint32_t, const std::array<uint16_t, 3>&, const std::array<uint16_t, 3>& values) {
    // Packs the three values into one word, 16 bits each, the first lowest.
    return uint64_t(values[0]) | uint64_t(values[1]) << 16 | uint64_t(values[2]) << 32;
  }
  void update(uint32_t, const sc55::VoiceRenderUpdate&) {}
  // The number the next rendered frame gets; frames count from 1.
  int32_t next = 1;
  int64_t reportAfter = -1;  // frames until a loop report
  // If the report falls in this block, the block ends after frame reportAfter and the report is
  // posted once; otherwise the countdown drops by the frames rendered. Each frame gets next on the
  // left and its negation on the right.
  uint64_t renderBlock(std::span<Frame> frames) {
    uint64_t n = frames.size();
    if (reportAfter >= 0 && uint64_t(reportAfter) < n) {
      n = uint64_t(reportAfter) + 1;
      pendingLoopVoice = 5;
      reportAfter = -1;
    } else if (reportAfter >= 0) {
      reportAfter -= int64_t(n);
    }
    for (uint64_t i = 0; i < n; ++i) {
      frames[i] = {next, -next};
      ++next;
    }
    return n;
  }
};
// Clearing a voice slot does nothing for this chip.
void clearVoiceSlot(NumberingChip&, uint32_t) {}

// The report after 40 frames cuts the first block at 41, so renderInto must call again until all
// 300 are filled; the left channel must run 1 to 300 with no gap or repeat, and now ends at 300
// frames of 625 ticks.
TEST(Sc55PlayerRender, FillsEveryFrameInOrderAcrossLoopReports) {
  NumberingChip chip;
  chip.reportAfter = 40;
  sc55::BasicMelodicPlayer<NumberingChip, sc55_test::RecordingEffects> player(
      sc55_test::sound_data(), chip, sc55_roms::system_defaults(), sc55_roms::rhythm_presets(),
      sc55_roms::melodic_presets(), sc55_test::effects_tables());
  std::vector<NumberingChip::Frame> frames(300);
  EXPECT_EQ(player.renderInto(std::span(frames)), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(frames[size_t(i)].left, i + 1) << i;
  // The report reached the voice engine as a PCM boundary and was taken.
  EXPECT_EQ(chip.pendingLoopVoice, -1);
  EXPECT_EQ(player.now, 300u * 625);
  EXPECT_FALSE(player.isHalted());
}

// A loop report for voice 200, past the 128 slots, halts the player before any frame is written:
// renderInto returns 0 and frame 0 keeps its zero.
TEST(Sc55PlayerRender, AHaltedPlayerFillsNothing) {
  NumberingChip chip;
  chip.pendingLoopVoice = 200;  // no such voice: the player halts
  sc55::BasicMelodicPlayer<NumberingChip, sc55_test::RecordingEffects> player(
      sc55_test::sound_data(), chip, sc55_roms::system_defaults(), sc55_roms::rhythm_presets(),
      sc55_roms::melodic_presets(), sc55_test::effects_tables());
  std::vector<NumberingChip::Frame> frames(64);
  EXPECT_EQ(player.renderInto(std::span(frames)), 0u);
  EXPECT_TRUE(player.isHalted());
  EXPECT_EQ(frames[0].left, 0);
}

}  // namespace
