// The CM-32P control model: the 31250-baud line, the cost clock and its
// block-boundary work, the byte parser, the quiet-pass skip, the parameter
// memory and its DT1 messages, allocation, pitch, the effect image and the
// envelope segments, each against answers worked out by hand.
#include <gtest/gtest.h>

#include <memory>
#include <bit>
#include <numeric>
#include <vector>

#include "support/cm64_roms.h"
#include "synth/cm64/pcm/cm32p_control.h"
#include "synth/cm64/pcm/cm32p_envelope.h"
#include "synth/cm64/pcm/cm32p_pitch.h"
#include "synth/cm64/pcm/midi_pacer.h"
#include "synth/cm64/pcm/pcm_costs.h"
#include "synth/cm64/pcm/pcm_scheduler.h"

namespace {

using namespace cm64sim::pcm;
using cm64_roms::Bytes;

// Builds the PCM test module on first use and hands every later caller the same instance, so all
// Parts and ROM views in these tests read the same bytes.
const cm64_roms::Module& pcmModule() {
  static const cm64_roms::Module m = cm64_roms::makePcmModule();
  return m;
}

// Every timed write, in order.
struct Recorder : WriteObserver {
  // Appends in arrival order, so tests can compare whole sequences between runs or filter them by
  // cause without losing their order.
  void written(const TimedWrite& w) override { writes.push_back(w); }
  std::vector<TimedWrite> writes;
};

// A powered-on PCM part of the playing fixture, limit 32 as the engine
// sets it, with its writes recorded.
struct Part {
  // The order is forced by the dependencies: the ROM loads before the board takes its waves, the
  // control needs ROM and board, and the scheduler needs control, board and pacer. The limit is
  // set after reset(), and the observer is attached last, so writes made during setup are not
  // recorded.
  explicit Part(bool skipping = true) {
    const cm64sim::RomSet set = pcmModule().set(cm64sim::SynthModel::Cm64);
    EXPECT_TRUE(rom.load(set, Bytes(), pcmModule().identity));
    board = std::make_unique<PcmBoard>(rom.waves);
    control = std::make_unique<Cm32pControl>(rom, *board);
    scheduler = std::make_unique<PcmScheduler>(*control, *board, pacer);
    scheduler->skipping = skipping;
    scheduler->reset();
    control->setVoiceLimit(32, 0);
    board->observer = &recorder;
  }
  // Queues a message at sample time t.
  void send(std::initializer_list<uint8_t> bytes, uint64_t t) {
    const std::vector<uint8_t> m(bytes);
    // An ASSERT inside this helper returns from send only; the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE(pacer.push(m, t));
  }
  // Puts bytes straight into the receive ring, as if received.
  void receive(const std::vector<uint8_t>& bytes) {
    // Writes at rxWrite and advances it, bypassing the pacer and the block-boundary transfer, so
    // no reception charge or line timing is involved; rxRead is left for parseAll to catch up.
    for (uint8_t b : bytes) control->rxRing[control->rxWrite++] = b;
  }
  // Parses everything in the ring with no timer or line work in between.
  uint64_t parseAll() {
    // Moves the next timer tick far ahead so the parser's charges cannot carry the work clock past
    // a due tick while the loop runs.
    scheduler->nextTick = ~uint64_t(0) / 2;
    const uint64_t before = scheduler->work.clock;
    while (control->rxRead != control->rxWrite) control->parseByte(scheduler->work);
    // The clock difference is exactly what the parser routines charged for the ring's contents.
    return scheduler->work.clock - before;
  }
  // Keeps the recorded order, so the returned list is still sorted by write time.
  std::vector<TimedWrite> writesOf(Cause cause) const {
    std::vector<TimedWrite> r;
    for (const TimedWrite& w : recorder.writes) {
      if (w.cause == cause) r.push_back(w);
    }
    return r;
  }

  Cm32pRom rom;
  std::unique_ptr<PcmBoard> board;
  std::unique_ptr<Cm32pControl> control;
  MidiPacer pacer{65536};
  std::unique_ptr<PcmScheduler> scheduler;
  Recorder recorder;
};

constexpr uint8_t kCh = cm64_roms::kPcmChannel;  // part 0's channel

uint8_t program(uint32_t at) { return pcmModule().cm32pProgram[at]; }

// Charges with no timer and no line: the clock moves by exactly what the
// routines charge.
uint64_t quietly(Part& part, const std::vector<uint8_t>& bytes) {
  part.receive(bytes);
  return part.parseAll();
}

// ---- The line ------------------------------------------------------------------

TEST(MidiPacer, ByteTimesOnTheLine) {
  MidiPacer p(64);
  const std::vector<uint8_t> a{0x90, 60, 100}, b{0xB0, 7, 100};
  ASSERT_TRUE(p.push(a, 1000));
  ASSERT_TRUE(p.push(b, 1001));  // arrives while the first is still on the line
  std::vector<uint64_t> times;
  uint64_t t = 0;
  uint8_t byte = 0;
  while (p.next(~uint64_t(0), t, byte)) times.push_back(t);
  // Three bytes per message: the two status bytes differ, so running status cannot drop either
  // one.
  ASSERT_EQ(times.size(), 6u);
  // The first byte lands one byte time after its release at 1000, and either rounding of 1010.24
  // is accepted.
  EXPECT_GE(times[0], 1009u);
  EXPECT_LE(times[0], 1010u);
  for (size_t i = 1; i < times.size(); ++i) {
    const uint64_t gap = times[i] - times[i - 1];
    // Back-to-back bytes are 10.24 samples apart, so each gap rounds to 10 or 11 depending on the
    // accumulated fraction.
    EXPECT_TRUE(gap == 10 || gap == 11) << "byte " << i << " gap " << gap;
  }
  // Five gaps of 10.24 give 51.2, so the first-to-last span is 51 whatever mix of 10 and 11 the
  // gaps were.
  EXPECT_EQ(times[5] - times[0], 51u) << "five byte times of 10.24 samples, rounded";

  // A later message on an idle line starts at its own time + 9 or 10.
  const std::vector<uint8_t> c{0x80, 60, 0};
  ASSERT_TRUE(p.push(c, 5000));
  ASSERT_TRUE(p.next(~uint64_t(0), t, byte));
  EXPECT_TRUE(t == 5009 || t == 5010) << t;
}

TEST(MidiPacer, RunningStatusAndLimit) {
  MidiPacer p(64);
  const std::vector<uint8_t> a{0x90, 0x3C, 0x64}, b{0x90, 0x3E, 0x64};
  ASSERT_TRUE(p.push(a, 0));
  ASSERT_TRUE(p.push(b, 0));
  uint64_t t = 0;
  uint8_t byte = 0;
  EXPECT_FALSE(p.next(10, t, byte)) << "the first byte leaves at 10, not before the limit";
  std::vector<uint8_t> line;
  while (p.next(~uint64_t(0), t, byte)) line.push_back(byte);
  // The second message repeats status 90h, so only its two data bytes go on the line: five bytes
  // in all, not six.
  EXPECT_EQ(line, (std::vector<uint8_t>{0x90, 0x3C, 0x64, 0x3E, 0x64}));
  EXPECT_EQ(p.eventCount, 0u);
  EXPECT_EQ(p.byteCount, 0u);

  const std::vector<uint8_t> empty;
  EXPECT_FALSE(p.push(empty, 0)) << "an empty message would stall the line";
}

// ---- Block-boundary work -------------------------------------------------------

TEST(Cm32pClock, ABytesReachesTheRingAtTheBlockAfterItsRelease) {
  Part part;
  // The same far-off tick as parseAll, so blockEnd does only line work in this test.
  part.scheduler->nextTick = ~uint64_t(0) / 2;
  part.send({0x90 | kCh, 60, 100}, 100);  // first byte at 110: ceil(110 / 32) x 4000 = 16000
  PcmScheduler::Work& w = part.scheduler->work;
  struct Case {
    uint64_t clock;
    uint16_t ring;
  };
  // Byte two leaves near 120.2, and ceil(120.2 / 32) = 4 gives 16000 too, so two bytes arrive
  // together; byte three near 130.5 gives ceil 5, so 20000. At 15999 nothing has arrived, and
  // rxWrite counts the bytes received.
  for (Case c : {Case{12000, 0}, Case{15999, 0}, Case{16000, 2}, Case{20000, 3}}) {
    w.clock = c.clock;
    // kMaskAll lets both timer and line work run at the boundary.
    part.scheduler->blockEnd(w, kMaskAll);
    EXPECT_EQ(part.control->rxWrite, c.ring) << "at " << c.clock;
  }
  // The two bytes received at 16000 cost 154 each.
  EXPECT_EQ(w.clock, 20000u + 154u);
}

TEST(Cm32pClock, MasksHoldWorkBack) {
  Part part;
  part.send({0xF8}, 0);
  PcmScheduler::Work& w = part.scheduler->work;
  w.clock = 40000;
  // Mask 0x80 services neither the tick pending at 19997 nor the queued byte; both stay for a
  // later call.
  part.scheduler->blockEnd(w, 0x80);
  EXPECT_EQ(part.scheduler->nextTick, 19997u) << "timer held back";
  EXPECT_EQ(part.control->sensingCountdown, 0) << "line held back";
  // Mask 0x20 lets the timer through: the tick at 19997 is taken and charged 109, and the next one
  // is set 20058 later, at 40055, which lies past the clock of 40000.
  part.scheduler->blockEnd(w, 0x20);
  EXPECT_EQ(part.scheduler->nextTick, 19997u + 20058u) << "the tick at 40055 waits for the next block";
  EXPECT_EQ(part.control->timerTicks, 1);
  EXPECT_EQ(w.clock, 40000u + 109u);
  // Mask 0x40 lets the line through.
  part.scheduler->blockEnd(w, 0x40);
  EXPECT_EQ(part.control->sensingCountdown, 40) << "a real-time byte resets the sensing count";
  EXPECT_EQ(part.control->rxWrite, 0) << "and never reaches the parser";
}

TEST(Cm32pClock, SensingTimesOutAtThe41stSilentCheck) {
  Part part;
  // One FEh switches sensing on, and nothing follows it, so each later check finds the line
  // silent.
  part.send({0xFE}, 0);
  PcmScheduler::Work& w = part.scheduler->work;
  int checks = 0;
  uint64_t tickAt = part.scheduler->nextTick;
  while (!part.control->sensingTimeout && checks < 100) {
    // Sensing is checked only when effect image 0's tick count is odd; it is read before the call
    // that advances it.
    const bool check = part.control->effects[0].ticks & 1;
    // Rounds the clock up to the first block boundary at or after the tick, e.g. 19997 becomes
    // 20000, so blockEnd takes exactly that tick.
    w.clock = (tickAt + 3999) / 4000 * 4000;
    const bool seenBefore = part.control->sensingSeen;
    // Mask 0x60 lets both the timer and the line through.
    part.scheduler->blockEnd(w, 0x60);
    // Counts only checks made while sensing was on; the loop ends when the timeout flag is set,
    // and the cap of 100 stops it if the flag is never set.
    if (check && seenBefore) ++checks;
    // The timer period: 19997 + 20058 = 40055 matches the second tick in MasksHoldWorkBack.
    tickAt += 20058;
  }
  EXPECT_EQ(checks, 41);
  EXPECT_FALSE(part.control->sensingSeen) << "sensing is off until the next FEh";
}

TEST(Cm32pClock, ChargesCrossBlockBoundariesThroughBlockEnd) {
  Part part;
  PcmScheduler::Work& w = part.scheduler->work;
  // A tick at 21000 belongs to the block that ends at 24000.
  part.scheduler->nextTick = 21000;
  w.clock = 3990;
  // Advances by 20000 to 23990, crossing the boundaries 4000, 8000, 12000, 16000 and 20000, none
  // of them late enough for the tick.
  w.run(20000, kMaskAll);
  // Boundaries at 4000 ... 20000 ran the block work; the tick (due at 21000)
  // is taken at the boundary 24000 only.
  EXPECT_EQ(w.clock, 23990u);
  EXPECT_EQ(part.control->timerTicks, 0);
  // These 20 units cross 24000, where the overdue tick is taken, and its 109 is added on top of
  // 24010.
  w.run(20, kMaskAll);
  EXPECT_EQ(part.control->timerTicks, 1);
  EXPECT_EQ(w.clock, 24010u + 109u);
}

// ---- The parser and the costs ----------------------------------------------------

TEST(Cm32pParser, CostsOfMessagesAddUp) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t cost;
  };
  // Outside an exclusive, each received byte is charged 136, and each byte after F0h is charged
  // 120; the other terms are the routines the completed message runs. Example: the dropped DT1 is
  // F0h (136), the nine bytes from 41h through the checksum (9 × 120), then the closing F7h adds
  // 9988.
  const std::vector<Case> cases = {
      {"a note-on on an idle part", {0x90 | kCh, 60, 100}, 136 + 136 + 408 + 76 + 1993 + 1164 + 1932 + 1842},
      {"volume on a part without voices", {0xB0 | kCh, 7, 100}, 136 + 136 + 383 + 1198},
      {"modulation", {0xB0 | kCh, 1, 100}, 136 + 136 + 434},
      {"pitch bend", {0xE0 | kCh, 0, 0x50}, 136 + 136 + 434},
      {"channel pressure takes two bytes", {0xD0 | kCh, 0x10, 0x20}, 136 + 136 + 136},
      {"note-off of nothing", {0x80 | kCh, 60, 0}, 136 + 136 + 766},
      {"data without status", {0x10, 0x20}, 136 + 136},
      {"a channel no part listens to", {0x90, 60, 100}, 136 + 136 + 408},
      {"a dropped DT1", {0xF0, 0x41, 0x10, 0x16, 0x12, 0x50, 0, 0, 1, 0x2E, 0xF7}, 136 + 9 * 120 + 9988},
      {"a lone end of exclusive", {0xF7}, 136},
      {"a program change on a part", {0xC0 | kCh, 3}, 136 + 56450},
  };
  for (const Case& c : cases) {
    // A fresh Part for each case, so no running status, voices or parameters carry over from the
    // previous case.
    Part part;
    part.receive(c.bytes);
    EXPECT_EQ(part.parseAll(), c.cost) << c.what;
  }
}

TEST(Cm32pParser, SysexOf264DataBytesSurvives265NeverDoes) {
  // A DT1 to the patch memory with 256 data bytes is 264 data bytes in all.
  for (int extra : {0, 1}) {
    Part part;
    std::vector<uint8_t> m{0xF0, 0x41, 0x10, 0x16, 0x12, 0x50, 0x00, 0x00};
    // Data byte 1 is 3 and the rest are 0, so a completed write shows up in parts[0][1].
    for (int i = 0; i < 256 + extra; ++i) m.push_back(i == 1 ? 3 : 0);
    // Checksum over the address 50h 00h 00h and the data: (80 + 3) mod 128 = 83, and 128 − 83 =
    // 45.
    m.push_back(uint8_t((128 - (0x50 + 3) % 128) % 128));
    m.push_back(0xF7);
    // F0h, 264 data bytes and F7h make 266; one byte more with extra.
    ASSERT_EQ(m.size(), size_t(266 + extra));
    const uint64_t cost = quietly(part, m);
    if (extra == 0) {
      EXPECT_EQ(part.control->params.parts[0][1], 3) << "written";
      // 264 bytes at 120, 9988 for the F7h, and six more charges of 1198, the same amount a volume
      // message adds on a part without voices.
      EXPECT_EQ(cost, 136 + 264 * 120 + 9988 + 6 * 1198u);
    } else {
      EXPECT_EQ(part.control->params.parts[0][1], 0) << "abandoned";
      EXPECT_EQ(cost, 136 + 265 * 120 + 136u) << "the rest is data without status, then a lone F7h";
    }
  }
}

TEST(Cm32pParser, RunningStatusAndPendingFirstByte) {
  Part part;
  // D0h with only one data byte leaves the message incomplete, and data1 holds that byte.
  quietly(part, {0xD0 | kCh, 0x10});
  EXPECT_EQ(part.control->data1, 0x10) << "waiting for the second byte";
  // 20h completes the pressure message; B0h 1 5 sets modulation to 5, then 1 6 under running
  // status overwrites it with 6.
  quietly(part, {0x20, 0xB0 | kCh, 1, 5, 1, 6});
  EXPECT_EQ(part.control->lfo[0].modulation, 6) << "running status carries the second controller";
  EXPECT_EQ(part.control->runningStatus, 0xB0 | kCh);
}

TEST(Cm32pParser, RingOverflowReleasesAllAndDiscardsTheRing) {
  Part part;
  // A sounding note and a nonzero modulation, so the overflow path has voices to release and a
  // controller to clear.
  quietly(part, {0x90 | kCh, 60, 100, 0xB0 | kCh, 1, 50});
  ASSERT_NE(part.control->alloc.liveVoices, 0u);
  part.receive({0x90 | kCh, 62});
  // With the overflow flag set, the next parseByte takes the overflow path instead of parsing the
  // pending 90h 62.
  part.control->rxOverflow = 1;
  // A single charge of 136 covers the whole discard, though two bytes were pending.
  EXPECT_EQ(part.parseAll(), 136u);
  EXPECT_EQ(part.control->rxRead, part.control->rxWrite);
  EXPECT_EQ(part.control->alloc.releaseVoices, part.control->alloc.liveVoices);
  EXPECT_EQ(part.control->lfo[0].modulation, 0);
  EXPECT_EQ(part.control->runningStatus, 0);
}

TEST(Cm32pScheduler, QuietPassSkippingChangesNothing) {
  // The two parts differ only in skipping, so any difference in clock or writes comes from
  // skipping quiet passes.
  Part fast(true), slow(false);
  const std::vector<std::pair<uint64_t, std::vector<uint8_t>>> script = {
      {100, {0x90 | kCh, 60, 100}},  {3000, {0xB0 | kCh, 7, 80}},       {9000, {0x90 | (kCh + 1), 64, 90}},
      {20000, {0x80 | kCh, 60, 0}},  {21000, {0xE0 | (kCh + 1), 0, 0x60}}, {30000, {0xB0 | (kCh + 1), 1, 40}},
      {40000, {0x80 | (kCh + 1), 64, 0}}, {41000, {0xFE}},
  };
  for (Part* p : {&fast, &slow}) {
    p->recorder.writes.clear();
    size_t next = 0;
    // Steps in 32-sample blocks up to 64000, pushing each scripted message before the first step
    // whose end lies past its time.
    for (uint64_t t = 32; t <= 64000; t += 32) {
      for (; next < script.size() && script[next].first < t; ++next) {
        ASSERT_TRUE(p->pacer.push(script[next].second, script[next].first));
      }
      p->scheduler->runUntil(t);
    }
  }
  EXPECT_EQ(fast.scheduler->work.clock, slow.scheduler->work.clock);
  // Compares up to the shorter list so the first differing write is reported with its fields; the
  // counts are compared afterwards.
  for (size_t i = 0; i < std::min(fast.recorder.writes.size(), slow.recorder.writes.size()); ++i) {
    const TimedWrite& a = fast.recorder.writes[i];
    const TimedWrite& b = slow.recorder.writes[i];
    ASSERT_TRUE(a.time == b.time && a.cause == b.cause && a.reg == b.reg && a.unit == b.unit && a.value == b.value)
        << "write " << i << " at " << a.time << " / " << b.time << " cause " << int(a.cause) << "/" << int(b.cause)
        << " reg " << int(a.reg) << "/" << int(b.reg);
  }
  EXPECT_EQ(fast.recorder.writes.size(), slow.recorder.writes.size());
  // Keeps the comparison from passing trivially: enough writes happened, and the fast part really
  // skipped passes.
  EXPECT_GT(slow.recorder.writes.size(), 100u);
  EXPECT_GT(fast.scheduler->skippedPasses, 500u);
  EXPECT_EQ(slow.scheduler->skippedPasses, 0u);
  EXPECT_EQ(fast.board->clock, 64000u);
}

TEST(Cm32pScheduler, ASkipStopsAtTheTickBoundary) {
  Part part;
  Cm32pControl& c = *part.control;
  // Clears pending reload and ramp work in every effect image before the quiet check.
  for (RccImage& e : c.effects) e.reloadStep = e.rampBits = 0;
  PcmScheduler& s = *part.scheduler;
  s.work.clock = 100000;
  // 130001 rounds up to 33 × 4000 = 132000.
  s.nextTick = 130001;  // its block boundary is 132000
  ASSERT_TRUE(c.quiet());
  // 12 × 2658 = 31896 brings the clock to 131896, short of 132000; a 13th pass would end at
  // 134554, past it.
  ASSERT_TRUE(s.skipQuietPasses(1000000));
  // Passes of 2658 units: the 12th is the last to end before 132000; the
  // 13th runs for real and takes the tick at the boundary inside itself.
  EXPECT_EQ(s.work.clock, 100000u + 12 * 2658u);
  // With a tick already overdue, skipQuietPasses returns false.
  s.nextTick = 1;
  EXPECT_FALSE(s.skipQuietPasses(1000000)) << "something is due already";
}

// ---- Parameter memory --------------------------------------------------------------

// A DT1 message with its checksum.
std::vector<uint8_t> dt1(uint8_t a1, uint8_t a2, uint8_t a3, std::vector<uint8_t> data) {
  std::vector<uint8_t> m{0xF0, 0x41, 0x10, 0x16, 0x12, a1, a2, a3};
  // Example: address 50h 00h 15h with data 40h sums to 80 + 21 + 64 = 165.
  unsigned sum = a1 + a2 + a3;
  for (uint8_t d : data) {
    m.push_back(d);
    sum += d;
  }
  // 165 mod 128 = 37 and 128 − 37 = 91 (5Bh); the outer mod 128 turns 128 into 0 when the sum is
  // already a multiple of 128.
  m.push_back(uint8_t((128 - sum % 128) % 128));
  m.push_back(0xF7);
  return m;
}

TEST(Cm32pParams, Dt1Messages) {
  const cm64_roms::Module& mod = pcmModule();
  const ProgramRom rom{mod.cm32pProgram.data(), mod.cm32pProgram.size()};
  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    int result;
    uint8_t parts;
  };
  std::vector<uint8_t> badSum = dt1(0x50, 0, 0x15, {0x40});
  // Index 9 is the checksum of a one-byte DT1 (F0h, four header bytes, three address bytes, one
  // data byte); flipping its low bit breaks the sum.
  badSum[9] ^= 1;
  std::vector<uint8_t> badHeader = dt1(0x50, 0, 0x15, {0x40});
  // Changing the third byte from 10h to 11h keeps the checksum valid and breaks only the header.
  badHeader[2] = 0x11;
  const std::vector<Case> cases = {
      {"second part's byte 0", dt1(0x50, 0, 0x15, {0x40}), 3, 0x02},
      {"across parts 5 and 6", dt1(0x50, 0, 0x7C, {1, 2, 3, 4}), 3, 0x20},
      {"run-in from below", dt1(0x4F, 0x7F, 0x7E, {9, 9, 1, 2}), 3, 0x01},
      {"system area", dt1(0x52, 0, 4, {6, 6, 6, 6, 6, 6}), 4, 0},
      {"patch memory area", dt1(0x51, 0, 0, {1}), 0, 0},
      {"past the system area", dt1(0x52, 0, 0x11, {1}), 0, 0},
      {"reset", {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x01, 0xF7}, 8, 0},
      {"short non-reset", {0xF0, 0x41, 0x10, 0x16, 0x12, 0x50, 0, 0, 0x30, 0xF7}, 0, 0},
      {"bad checksum", badSum, 0, 0},
      {"bad header", badHeader, 0, 0},
  };
  for (const Case& c : cases) {
    Cm32pParams params(rom);
    // Starts at FFh so each case checks that applyDt1 sets the mask itself, to 0 when it rejects
    // the message.
    uint8_t parts = 0xFF;
    EXPECT_EQ(params.applyDt1(c.message, parts), c.result) << c.what;
    EXPECT_EQ(parts, c.parts) << c.what;
  }
  Cm32pParams params(rom);
  uint8_t parts = 0;
  // Address 15h is part 2's byte 0, as in the first case.
  params.applyDt1(dt1(0x50, 0, 0x15, {0x7F}), parts);
  EXPECT_EQ(params.parts[1][0], std::min<uint8_t>(0x7F, rom.at(0x57BC))) << "clamped to the byte's maximum";
  params.applyDt1(dt1(0x4F, 0x7F, 0x7E, {9, 9, 1, 2}), parts);
  EXPECT_EQ(params.parts[0][0], 1);
  EXPECT_EQ(params.parts[0][1], 2);
  // Filling with 9 shows which system bytes the write touched: byte 3 below the address keeps its
  // 9.
  params.system.fill(9);
  params.applyDt1(dt1(0x52, 0, 4, {6, 6, 6, 6, 6, 6}), parts);
  EXPECT_EQ(params.system[4], 6);
  for (size_t i = 5; i < 10; ++i) EXPECT_EQ(params.system[i], 0) << "partial reserve of parts 2-6";
  EXPECT_EQ(params.system[3], 9);
}

TEST(Cm32pParams, MessagesThatChangeTheModel) {
  Part part;
  Cm32pControl& c = *part.control;
  // Dropped DT1s cost 9988 and change nothing.
  const auto before = c.params.parts;
  std::vector<uint8_t> bad = dt1(0x50, 0, 0x15, {0x40});
  bad[9] ^= 1;
  EXPECT_EQ(quietly(part, bad), 136 + 9 * 120 + 9988u);
  EXPECT_EQ(c.params.parts, before);

  // System write: the reserve copy keeps part 1 only.
  quietly(part, dt1(0x52, 0, 4, {40, 3, 3, 3, 3, 3}));
  EXPECT_EQ(c.reserve, (std::array<uint8_t, 6>{31, 0, 0, 0, 0, 0}));

  // RPN 0/0 then data entry 20: bender range 12 at most.
  quietly(part, {0xB0 | kCh, 101, 0, 100, 0, 6, 20});
  EXPECT_EQ(c.params.parts[0][4], 12);
  // The controllers select RPN 0/1 instead of 0/0, so this data entry leaves parts[0][4] at 12.
  quietly(part, {0xB0 | kCh, 101, 0, 100, 1, 6, 5});
  EXPECT_EQ(c.params.parts[0][4], 12) << "not pitch bend sensitivity";

  // Two program changes together: only the second loads.
  const uint64_t cost = quietly(part, {0xC0 | kCh, 5, 0xC0 | kCh, 6});
  // Four bytes, but a single 56450: the first program change never loads.
  EXPECT_EQ(cost, 136 + 136 + 136 + 56450u);
  EXPECT_EQ(c.params.parts[0][1], program(0xB454 + 19 * 6 + 1));
  // toneSelect[0] packs parts[0][0] in the low byte and parts[0][1] in the high byte.
  EXPECT_EQ(c.toneSelect[0], uint16_t(c.params.parts[0][0] | c.params.parts[0][1] << 8));
  // A program change followed by a system write still loads.
  std::vector<uint8_t> both{0xC0 | kCh, 7};
  const std::vector<uint8_t> sys = dt1(0x52, 0, 16, {100});
  both.insert(both.end(), sys.begin(), sys.end());
  // A program change and a system DT1 parsed together in one pass.
  part.receive(both);
  part.parseAll();
  EXPECT_EQ(c.params.parts[0][1], program(0xB454 + 19 * 7 + 1));
}

TEST(Cm32pParams, ResetKillsVoicesButOldTonesPlayOn) {
  Part part;
  Cm32pControl& c = *part.control;
  quietly(part, {0x90 | kCh, 60, 100});
  ASSERT_EQ(c.alloc.liveVoices, uint64_t(1) << 31);
  // Address 50h 00h 01h is byte 1 of part 1.
  quietly(part, dt1(0x50, 0, 1, {3}));  // part 1 now plays tone 3
  EXPECT_EQ(c.alloc.phase[31], Cm32pAlloc::Killed) << "a tone change kills the part's voices";
  EXPECT_EQ(c.tone[0].number, 3);
  quietly(part, {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x01, 0xF7});
  EXPECT_EQ(c.params.parts[0][1], 0) << "patch memory restored";
  EXPECT_EQ(c.tone[0].number, 3) << "the loaded tone stays until the next patch change";
  EXPECT_EQ(c.effects[0].reloadStep, 1);
  // Each Kill write in this run carries the value 0080h.
  for (const TimedWrite& w : part.writesOf(Cause::Kill)) EXPECT_EQ(w.value, 0x0080u);
}

// ---- Allocation --------------------------------------------------------------------

TEST(Cm32pAlloc, VoicesComeFromTheTopAndLimit31SkipsVoice0) {
  Part part;
  Cm32pControl& c = *part.control;
  quietly(part, {0x90 | kCh, 60, 100});
  EXPECT_EQ(c.alloc.liveVoices, uint64_t(1) << 31) << "first note, limit 32";
  EXPECT_EQ(c.alloc.voiceList[0][0], 31);
  quietly(part, {0x90 | kCh, 62, 100});
  EXPECT_EQ(c.alloc.voiceList[0][1], 30);

  Part limited;
  // Lowering the limit to 31 also frees every voice, as liveVoices shows.
  limited.control->setVoiceLimit(31, 0);
  EXPECT_EQ(limited.control->alloc.liveVoices, 0u);
  // 45 notes are more than 31 voices, so later notes must steal.
  for (int k = 0; k < 45; ++k) quietly(limited, {0x90 | kCh, uint8_t(30 + k), 100});
  for (const TimedWrite& w : limited.recorder.writes) {
    // Only writes to registers 8 and 9 may name unit 0; any other register written on voice 0
    // fails.
    EXPECT_FALSE(w.reg != 9 && w.reg != 8 && w.unit == 0) << "voice 0 written, cause " << int(w.cause);
  }
  EXPECT_EQ(limited.control->alloc.liveVoices & 1, 0u);
  // Exactly 31 live voices, voice 0 excluded: voices 1 to 31.
  EXPECT_EQ(std::popcount(limited.control->alloc.liveVoices), 31);
}

TEST(Cm32pAlloc, TwoLayerNotesArePartners) {
  Part part;
  Cm32pControl& c = *part.control;
  c.params.parts[1][4] = 2;
  quietly(part, {0x90 | (kCh + 1), 60, 100});  // part 2 plays the two-layer tone
  // 3 << 30 sets bits 30 and 31: the two top voices.
  EXPECT_EQ(c.alloc.liveVoices, uint64_t(3) << 30);
  EXPECT_EQ(c.alloc.partner[30], 31);
  EXPECT_EQ(c.alloc.partner[31], 30);
  quietly(part, {0x80 | (kCh + 1), 60, 0});
  EXPECT_EQ(c.alloc.releaseVoices, uint64_t(3) << 30) << "a note-off releases both";
  EXPECT_EQ(c.alloc.releaseDelay[30], 2);
}

TEST(Cm32pAlloc, VictimPrefersAVoiceOnItsWayOut) {
  Part part;
  Cm32pControl& c = *part.control;
  Cm32pAlloc& a = c.alloc;
  // Zero reserves make each part count as over its reserve in the first checks.
  c.reserve.fill(0);
  // Marks voice v live with the given phase, owned by owner, and appends it to that part's list in
  // call order, which is the age order victim uses.
  const auto place = [&](int owner, int v, uint8_t phase) {
    a.phase[size_t(v)] = phase;
    a.voicePart[size_t(v)] = uint8_t(owner);
    a.liveVoices |= uint64_t(1) << v;
    a.append(owner, v);
  };
  place(0, 10, Cm32pAlloc::Attack);
  place(5, 11, Cm32pAlloc::Hold);
  place(5, 12, Cm32pAlloc::Releasing);
  // Part 1 asks, and 255 as the second argument excludes no voice; the Releasing voice 12 wins
  // over part 1's Attack voice and part 6's Hold voice.
  EXPECT_EQ(c.victim(0, 255), 12) << "a releasing part-6 voice";
  // Excluding voice 12 leaves no voice on its way out, and 255 is returned for none.
  EXPECT_EQ(c.victim(0, 12), 255) << "nothing else on its way out";
  a.phase[12] = Cm32pAlloc::Hold;
  EXPECT_EQ(c.victim(0, 255), 11) << "the oldest voice of the highest part over its reserve";
  c.reserve = {6, 6, 6, 6, 6, 6};
  // With reserves of 6, part 6's two voices are within its reserve, so the choice falls to part
  // 1's oldest, voice 10.
  EXPECT_EQ(c.victim(0, 255), 10) << "the asking part's oldest";
  c.noteOrder[0] = 1;
  // With noteOrder[0] set to 1, part 1 gets no victim at all.
  EXPECT_EQ(c.victim(0, 255), 255);
}

TEST(Cm32pAlloc, NoteOffWithThePedalAndVoiceLimitFreesAll) {
  Part part;
  Cm32pControl& c = *part.control;
  // Pedal down (controller 64 at 127), then note-on and note-off: the voice is held by the pedal
  // instead of released.
  quietly(part, {0xB0 | kCh, 64, 127, 0x90 | kCh, 60, 100, 0x80 | kCh, 60, 0});
  EXPECT_EQ(c.alloc.sustainedVoices, uint64_t(1) << 31);
  EXPECT_EQ(c.alloc.releaseVoices, 0u);
  quietly(part, {0xB0 | kCh, 64, 0});
  EXPECT_EQ(c.alloc.releaseVoices, uint64_t(1) << 31);
  EXPECT_EQ(c.alloc.releaseDelay[31], 0) << "released on the next pass";
  part.recorder.writes.clear();
  // Raising the limit to 40 also frees every voice.
  c.setVoiceLimit(40, part.scheduler->work.clock);
  const std::vector<TimedWrite> groups = part.writesOf(Cause::FreeVoice);
  ASSERT_EQ(groups.size(), 8u) << "every group switched off";
  // Each of the eight group writes sets register 8 to 0.
  for (const TimedWrite& w : groups) EXPECT_TRUE(w.reg == 8 && w.value == 0);
  EXPECT_EQ(c.alloc.liveVoices | c.alloc.releaseVoices | c.alloc.sustainedVoices, 0u);
  EXPECT_EQ(c.alloc.voiceCount[0], 0);
  EXPECT_EQ(part.board->players[0].active | part.board->players[1].active, 0u);
  EXPECT_EQ(c.activeLimit, 40);
}

TEST(Cm32pAlloc, StealingWhenTheLimitIsReached) {
  Part part;
  Cm32pControl& c = *part.control;
  // 31 notes on part 1 take voices 31 down to 1.
  for (uint8_t k = 0; k < 31; ++k) quietly(part, {0x90 | kCh, uint8_t(30 + k), 100});
  ASSERT_EQ(c.alloc.liveVoices, 0xFFFFFFFEull) << "voice 0 is the last free one";
  // A two-layer note: the free voice and the oldest voice of the part over
  // its reserve, killed and waited for.
  const std::vector<TimedWrite> before = part.writesOf(Cause::Kill);
  quietly(part, {0x90 | (kCh + 1), 70, 100});
  EXPECT_EQ(part.writesOf(Cause::Kill).size(), before.size() + 1);
  EXPECT_EQ(c.alloc.voicePart[0], 1);
  EXPECT_EQ(c.alloc.voicePart[31], 1);
  EXPECT_EQ(c.alloc.partner[0], 31);
  // Part 1 lost voice 31 to the new note, so 31 becomes 30.
  EXPECT_EQ(c.alloc.voiceCount[0], 30);
  EXPECT_EQ(c.alloc.voiceCount[1], 2);
  // With note-off order bit 0 and no reserve, part 3 drops its note instead.
  c.params.parts[2][7] = 1;
  c.reserve[2] = 0;
  const uint64_t live = c.alloc.liveVoices;
  quietly(part, {0x90 | (kCh + 2), 70, 100});
  EXPECT_EQ(c.alloc.liveVoices, live);
  EXPECT_EQ(c.alloc.voiceCount[2], 0);
}

TEST(Cm32pAlloc, TheSameKeyCutComparesTheShiftedKey) {
  Part part;
  Cm32pControl& c = *part.control;
  quietly(part, {0x90 | kCh, 60, 100, 0x90 | kCh, 62, 100});
  c.params.parts[0][2] = 14;  // key shift +2
  quietly(part, {0x90 | kCh, 60, 100});
  // Shifted key 62 meets the voice received as 62 (voice 30), not 60.
  ASSERT_EQ(c.alloc.voiceCount[0], 2);
  EXPECT_EQ(c.alloc.voiceList[0][0], 31) << "the note received as 60 plays on";
  for (int k = 0; k < 2; ++k) EXPECT_EQ(c.alloc.voiceKey[c.alloc.voiceList[0][size_t(k)]], 60) << "62 was cut";
}

// ---- Pitch -------------------------------------------------------------------------

TEST(Cm32pPitch, NotePitchesFoldByOctaves) {
  const cm64_roms::Module& mod = pcmModule();
  const ProgramRom rom{mod.cm32pProgram.data(), mod.cm32pProgram.size()};
  // The fixture's tables: key k at 256k, no tuning offsets.
  const PitchVoice one{0, 0, 0, 0};
  struct Case {
    uint8_t key;
    int pitch, octave;
  };
  // 19 × 256 = 4864 stays unfolded; 20 × 256 = 5120 drops one octave to 2048; 40 × 256 = 10240
  // drops two octaves to 4096.
  for (Case c : {Case{19, 4864, 0}, Case{20, 5120 - 3072, 12}, Case{40, 10240 - 2 * 3072, 24}}) {
    const NotePitches r = notePitches(rom, std::span(&one, 1), c.key, 64, 50, 16, std::nullopt, 0);
    EXPECT_EQ(r.pitch[0], c.pitch) << int(c.key);
    EXPECT_EQ(r.octave[0], c.octave) << int(c.key);
    EXPECT_EQ(r.base[0], 256 * c.key - 256 * c.octave) << int(c.key);
  }
  // A pair: both fold by the same octaves, the detuned one keeps its offset.
  const std::array<PitchVoice, 2> pair{PitchVoice{0, 0, 0, -1}, PitchVoice{0, 0, 0, 1}};
  // Key 19 detuned by ±16: the upper voice reaches 4880 and folds, and its partner folds with it.
  const NotePitches r = notePitches(rom, pair, 19, 64, 50, 16, std::nullopt, 0);
  // Either detuned voice tests the pitch with the amount added.
  EXPECT_EQ(r.octave[0], 12);
  EXPECT_EQ(r.octave[1], 12);
  EXPECT_EQ(r.pitch[0], 4864 - 16 - 3072);
  EXPECT_EQ(r.pitch[1], 4864 + 16 - 3072);
  const std::array<PitchVoice, 2> split{PitchVoice{0, 0, 0, 0}, PitchVoice{0, 0, 0, 1}};
  // The undetuned voice alone would not fold at 4864, yet its pitch drops with its partner while
  // its octave stays 0.
  const NotePitches s = notePitches(rom, split, 19, 64, 50, 16, std::nullopt, 0);
  EXPECT_EQ(s.octave[0], 0);
  EXPECT_EQ(s.octave[1], 12);
  EXPECT_EQ(s.pitch[0], 4864 - 3072) << "taken down with its partner";
  EXPECT_EQ(s.pitch[1], 4864 + 16 - 3072);
  // Bend: full up with range 12 adds 12 semitones, capped for one voice.
  EXPECT_EQ(bendTerm(0x3FFF, 12), 3072);
  EXPECT_EQ(bendTerm(0x2000, 12), 0);
  EXPECT_EQ(bendTerm(0, 12), -3072);
  const NotePitches bent = notePitches(rom, std::span(&one, 1), 10, 64, 50, 16, std::nullopt, 3072);
  EXPECT_EQ(bent.pitch[0], 4868);
}

TEST(Cm32pPitch, ThePartLfoTurnsAt95AndMinus96) {
  Part part;
  Cm32pControl& c = *part.control;
  quietly(part, {0x90 | kCh, 60, 100});
  int highest = 0, lowest = 0, turns = 0;
  bool falling = false;
  for (int pass = 0; pass < 400; ++pass) {
    // Refilled before each pass; the check below shows that pitchPass uses it all up.
    c.pitchTicks = 10;
    c.pitchPass(part.scheduler->work);
    const int v = c.lfo[0].lfoValue;
    highest = std::max(highest, v);
    lowest = std::min(lowest, v);
    // Bit 0 of lfoPhase marks the falling half, and each change of it counts as a turn.
    const bool nowFalling = c.lfo[0].lfoPhase & 1;
    turns += nowFalling != falling;
    falling = nowFalling;
    EXPECT_EQ(c.pitchTicks, 0);
  }
  EXPECT_EQ(highest, 95);
  EXPECT_EQ(lowest, -96);
  EXPECT_GE(turns, 4);
  EXPECT_EQ(c.lfo[1].lfoValue, 0) << "a part without voices keeps still";
  EXPECT_FALSE(part.writesOf(Cause::PitchPass).empty());
}

// ---- Effect image --------------------------------------------------------------------

TEST(RccImagePasses, AReloadFadesClearsWaitsLoadsAndFadesIn) {
  Part part;
  RccImage& e = part.control->effects[0];
  std::array<RccEvent, 193> out{};
  // Fades by 3 per pass: 266, 263, 260, 257, then 256, and one more pass at 256 before step 2.
  e.outLevel = 266;
  e.reloadStep = 1;
  std::vector<uint16_t> levels;
  while (e.reloadStep == 1) {
    e.runPass(0, out);
    levels.push_back(e.outLevel);
  }
  EXPECT_EQ(levels, (std::vector<uint16_t>{263, 260, 257, 256, 256}));
  EXPECT_EQ(e.reloadStep, 2);
  // 40 × 4 + 33 = 193 events, exactly the size of out.
  EXPECT_EQ(e.runPass(0, out), 40 * 4 + 33) << "the clear pass";
  EXPECT_EQ(e.reloadStep, 3);
  int waits = 0;
  while (e.reloadStep == 3) {
    const int n = e.runPass(0, out);
    EXPECT_EQ(n, e.reloadStep == 4 ? 4 : 0);
    // The tick count is advanced by hand between passes and wraps at 8 bits.
    e.ticks = uint8_t(e.ticks + 1);
    ++waits;
  }
  EXPECT_EQ(waits, 12) << "until more than 10 ticks";
  e.runPass(0, out);
  EXPECT_EQ(e.reloadStep, 5);
  int fades = 0;
  while (e.reloadStep == 5) {
    EXPECT_EQ(e.runPass(0, out), 2);
    ++fades;
  }
  // 32 passes of 2 events each; fadeIn ends at 320, and it shows in the low 9 bits of words[50].
  EXPECT_EQ(fades, 32);
  EXPECT_EQ(e.fadeIn, 320);
  EXPECT_EQ(e.words[50] & 0x1FF, 320u);
}

TEST(RccImagePasses, VoiceOnEvents) {
  Part part;
  RccImage& e = part.control->effects[0];
  std::array<RccEvent, 16> out{};
  // Voice 3 with partner 4 at 8 events each, 16 in all, exactly out's size.
  EXPECT_EQ(e.voiceOn(3, 10, 20, true, out, 4), 16) << "two voices fill the span exactly";
  EXPECT_EQ(e.dropped, 0u);
  // Bits 9 to 13 hold the register: A00h >> 9 = 5, and 2400h >> 9 = 18.
  EXPECT_EQ(out[2].value & 0x3E00u, 0xA00u) << "reverb on: register 5";
  EXPECT_EQ(out[15].value & 0xFFu, 20u);
  // 255 as the last argument adds no second voice, so only 8 events.
  EXPECT_EQ(e.voiceOn(3, 10, 20, false, out, 255), 8);
  EXPECT_EQ(out[2].value & 0x3E00u, 0x2400u) << "reverb off";
}

// ---- Envelopes -----------------------------------------------------------------------

TEST(Cm32pEnvelope, ReleaseSegments) {
  const cm64_roms::Module& mod = pcmModule();
  const ProgramRom rom{mod.cm32pProgram.data(), mod.cm32pProgram.size()};
  const EnvelopeBytes env{0x60, 0x7F, 0x50, 0x40, 0x48, 0x40, 0x40, 0x7F, 0};
  // At level 0 the release goes straight to level 0 with low byte 90h.
  EXPECT_EQ(noteOff(rom, env, 60, 200, 0x7F, 0), 0x0090);
  struct Case {
    uint32_t level;
    int next;
  };
  // o = 16 (b - 10) + the four bits below the top bit; then down by 16, 8 or 4.
  for (Case c : {Case{1u << 24, 16 * 14 - 16}, Case{0x1800, 16 * 2 + 8 - 16}, Case{0x1000, 32 - 16},
                 Case{0x800, 16 - 8}, Case{0x400, 0}}) {
    // b is the index of the top set bit. 1 << 24: 16 × 14 = 224, minus 16 gives 208. 1800h: b =
    // 12, bits below it 8, 32 + 8 − 16 = 24. 800h: 16 − 8 = 8. 400h: b = 10, so 0.
    EXPECT_EQ(noteOff(rom, env, 60, 200, 0x7F, c.level) >> 8, c.next) << std::hex << c.level;
  }
  // The sustain segment when the level already sits at the sustain level.
  const uint32_t w = sustain(rom, env, 200, 0, 60, uint8_t(2 * 0x48 + 40), 0x33);
  EXPECT_EQ((w >> 16) & 0xFF, 4u);
  EXPECT_EQ(w & 0xFF, 0x33u);
}

TEST(Cm32pEnvelope, ANoteFadesAndIsFreedAfterItsRelease) {
  Part part;
  Cm32pControl& c = *part.control;
  part.send({0x90 | kCh, 60, 100}, 0);
  part.send({0x80 | kCh, 60, 0}, 3200);
  uint64_t t = 0;
  // Runs at least to 4000 so the note-off at 3200 has arrived, then until voices are free, with
  // 64000 as the cap.
  for (; t < 64000 && (t < 4000 || c.alloc.liveVoices != 0); t += 32) part.scheduler->runUntil(t);
  EXPECT_EQ(c.alloc.liveVoices, 0u) << "freed";
  EXPECT_EQ(c.alloc.voiceCount[0], 0);
  const std::vector<TimedWrite> release = part.writesOf(Cause::ReleaseStart);
  ASSERT_EQ(release.size(), 1u);
  // Release segments step down by 16, 8 or 4 until 96 or less, then to 0 at 90h.
  int last = int(release[0].value >> 8);
  bool toZero = false;
  for (const TimedWrite& w : part.writesOf(Cause::SegmentEnd)) {
    // Only voice 31's segment writes made after the release began.
    if (w.time < release[0].time || w.unit != 31) continue;
    const int level = int(w.value >> 8);
    // A write of level 0 with low byte 90h is the final drop, and the level before it must lie
    // between 48 and 96.
    if (level == 0 && (w.value & 0xFF) == 0x90) {
      EXPECT_TRUE(last >= 48 && last <= 96) << last;
      toZero = true;
      continue;
    }
    const int step = last - level;
    EXPECT_TRUE(step == 16 || step == 8 || step == 4) << last << " -> " << level;
    last = level;
  }
  // Either the final drop was seen, or the steps ended below 48.
  EXPECT_TRUE(toZero || last < 48);
  EXPECT_FALSE(part.writesOf(Cause::FreeVoice).empty());
}

// ---- Random traffic ----------------------------------------------------------------

// The voice bookkeeping's invariants: partners point at each other, every
// live voice sits in its own part's list exactly once, free voices in none.
void expectConsistent(const Cm32pControl& c, const char* when) {
  const Cm32pAlloc& a = c.alloc;
  // Counts, for each voice, how many part lists contain it.
  std::array<int, 64> listed{};
  for (int p = 0; p < kParts; ++p) {
    for (int k = 0; k < a.voiceCount[size_t(p)]; ++k) {
      const int v = a.voiceList[size_t(p)][size_t(k)];
      ++listed[size_t(v)];
      ASSERT_EQ(a.voicePart[size_t(v)], p) << when << ": voice " << v;
    }
  }
  for (int v = 0; v < 64; ++v) {
    const size_t i = size_t(v);
    const bool live = (a.liveVoices >> v) & 1;
    ASSERT_EQ(live, a.phase[i] != Cm32pAlloc::Free) << when << ": voice " << v;
    ASSERT_EQ(listed[i], live ? 1 : 0) << when << ": voice " << v;
    if (a.partner[i] != Cm32pAlloc::kNone) {
      // The mask keeps the partner index inside the 64 entries.
      ASSERT_EQ(a.partner[a.partner[i] & 63], v) << when << ": voice " << v;
    }
  }
}

TEST(Cm32pRandomMidi, BookkeepingStaysWholeAndAllNotesEnd) {
  uint32_t x = 12345;
  // A linear congruential generator; the low 8 bits are dropped because they repeat with short
  // periods.
  const auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  Part part;
  Cm32pControl& c = *part.control;
  uint64_t t = 0;
  int mostLive = 0;
  for (int step = 0; step < 3000; ++step) {
    const uint8_t ch = uint8_t(kCh + next() % 6);
    const uint8_t key = uint8_t(36 + next() % 48);
    std::vector<uint8_t> m;
    // Of 20 outcomes, 11 are note-ons, 2 note-offs, and one each a controller, program change,
    // part DT1, bend, random bytes and system DT1; 19 falls to the FEh default.
    switch (next() % 20) {
      case 12:
      case 13:
      case 14:
      case 15:
      case 16:
      case 17:
      case 18:
      case 0:
      case 1:
      case 2:
      case 3: m = {uint8_t(0x90 | ch), key, uint8_t(1 + next() % 127)}; break;
      case 4:
      case 5: m = {uint8_t(0x80 | ch), key, 0}; break;
      // The controllers include the sustain pedal (64), reset all controllers (121) and all notes
      // off (123).
      case 6: m = {uint8_t(0xB0 | ch), uint8_t(std::array<int, 8>{1, 6, 7, 10, 11, 64, 121, 123}[next() % 8]), uint8_t(next() % 128)}; break;
      case 7: m = {uint8_t(0xC0 | ch), uint8_t(next() % 128)}; break;
      case 8: m = dt1(0x50, 0, uint8_t(next() % 126), {uint8_t(next() % 128)}); break;
      case 9: m = {uint8_t(0xE0 | ch), uint8_t(next() % 128), uint8_t(next() % 128)}; break;
      case 10:
        // One to eight random bytes of any value, status bytes included.
        for (int k = int(next() % 8); k >= 0; --k) m.push_back(uint8_t(next()));
        break;
      case 11: m = dt1(0x52, 0, uint8_t(next() % 17), {uint8_t(next() % 128)}); break;
      default: m = {0xFE}; break;
    }
    part.pacer.push(m, t);
    // Every 500th step forces the overflow path.
    if (step % 500 == 499) part.control->rxOverflow = 1;  // as if the ring had filled
    t += 1 + next() % 100;
    // Runs 32-sample blocks from the board's next block up to the current message time.
    for (uint64_t u = (part.board->clock + 32); u <= t; u += 32) part.scheduler->runUntil(u);
    expectConsistent(c, "during the traffic");
    mostLive = std::max(mostLive, std::popcount(c.alloc.liveVoices));
    // A failed ASSERT in expectConsistent does not stop the loop, so this return does.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Everything off, pedals up, then time for the releases to fade.
  for (uint8_t ch = kCh; ch < kCh + 6; ++ch) {
    // Pedal up, then all notes off, on each of the six channels.
    part.pacer.push(std::vector<uint8_t>{uint8_t(0xB0 | ch), 64, 0}, t);
    part.pacer.push(std::vector<uint8_t>{uint8_t(0xB0 | ch), 123, 0}, t);
  }
  // Another 5 × 32000 samples after the last message for the releases to fade.
  for (uint64_t u = part.board->clock + 32; u <= t + 5 * 32000; u += 32) part.scheduler->runUntil(u);
  EXPECT_EQ(mostLive, 32) << "the traffic fills every voice, so notes steal";
  expectConsistent(c, "after all notes off");
  EXPECT_EQ(c.alloc.liveVoices, 0u);
  EXPECT_EQ(c.alloc.releaseVoices | c.alloc.sustainedVoices, 0u);
}

}  // namespace
