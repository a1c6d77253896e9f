// MIDI bytes into the MU2000's event queue: framing on the five ports, the
// wire-time stamps, the biases that order notes, and the fixed ring and
// pool that drop what does not fit.
#include <gtest/gtest.h>

#include <vector>

#include "tests/synth/mu2000/engine_bench.h"

namespace {

using mu2000_engine::Bench;
using zar2000::native_engine;

// One MIDI byte on the wire in 1/8000 sample.
constexpr uint64_t kByte = 0x1B900;

std::vector<native_engine::event> queued(const native_engine& e) {
  std::vector<native_engine::event> out;
  for (uint32_t i = 0; i < e.event_count; ++i) out.push_back(e.events[(e.event_head + i) % native_engine::kEvents]);
  return out;
}

class MidiInput : public testing::Test {
 protected:
  static void SetUpTestSuite() { bench = new Bench(); }
  static void TearDownTestSuite() { delete bench; }
  void SetUp() override {
    ASSERT_TRUE(bench->loaded);
    native_engine& e = *bench->engine;
    bench->deliver();
    e.xg_reset(false);
    e.overflow = 0;
    for (auto& port : e.ports) port = native_engine::midi_port{};
  }
  native_engine& engine() { return *bench->engine; }
  // Sets port 0's wire clock so that the last of `bytes` bytes ends at a
  // whole sample `t`.
  void wire_ends_at(uint64_t t, int bytes) { engine().wire_time[0] = t * 8000 - uint64_t(bytes) * kByte; }
  static Bench* bench;
};
Bench* MidiInput::bench = nullptr;

TEST_F(MidiInput, BackToBackNoteOnsAreAWireTimeApart) {
  const uint64_t now = engine().sample_counter;
  for (auto& w : engine().wire_time) w = 0;
  bench->send({0x90, 60, 100, 0x90, 62, 100});
  const auto events = queued(engine());
  ASSERT_EQ(events.size(), 2u);
  // 3 bytes of 14.112 samples, plus 32, less the note-on's 24.
  EXPECT_EQ(events[0].time, now + 50);
  EXPECT_GE(events[1].time - events[0].time, 42u);
  EXPECT_LE(events[1].time - events[0].time, 43u);
  EXPECT_EQ(events[1].data[0], 62);
}

TEST_F(MidiInput, EachKindIsDueAtItsOwnBias) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint8_t kind;
    uint64_t after;  // samples after the wire time of the last byte
  };
  const Case cases[] = {
      {"note-on", {0x90, 60, 100}, native_engine::kNoteOn, 8},
      {"note-on on the drum channel", {0x99, 36, 100}, native_engine::kNoteOn, 5},
      {"note-off", {0x80, 60, 64}, native_engine::kNoteOff, 2},
      {"note-on of velocity 0", {0x90, 60, 0}, native_engine::kNoteOff, 2},
      {"controller", {0xB0, 7, 100}, native_engine::kControl, 32},
      {"program change", {0xC0, 5}, native_engine::kProgram, 32},
      {"channel pressure", {0xD0, 5}, native_engine::kChannelPressure, 32},
      {"pitch bend", {0xE0, 0, 64}, native_engine::kPitchBend, 32},
      {"polyphonic pressure", {0xA0, 60, 5}, native_engine::kPolyPressure, 32},
  };
  for (const Case& c : cases) {
    bench->deliver();
    const uint64_t t = engine().sample_counter + 1000;
    wire_ends_at(t, int(c.bytes.size()));
    for (uint8_t b : c.bytes) engine().midi(b, 0);
    const auto events = queued(engine());
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0].kind, c.kind) << c.what;
    EXPECT_EQ(events[0].time, t + c.after) << c.what;
    EXPECT_EQ(events[0].channel, c.bytes[0] & 0x0F) << c.what;
  }
}

TEST_F(MidiInput, NoteOffOfTheSameMomentGoesFirst) {
  const uint64_t t = engine().sample_counter + 500;
  wire_ends_at(t, 3);
  bench->send({0x90, 60, 100});
  engine().wire_time[1] = t * 8000 - 3 * kByte;
  bench->send({0x81, 60, 0}, 1);
  const auto events = queued(engine());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, native_engine::kNoteOff);
  EXPECT_EQ(events[0].channel, 0x11);  // port 1, channel 2
  EXPECT_EQ(events[1].time - events[0].time, 6u);
}

TEST_F(MidiInput, EventsOfOneTimeKeepTheirOrder) {
  const uint64_t t = engine().sample_counter + 500;
  for (int k = 0; k < 4; ++k) {
    engine().wire_time[k] = t * 8000 - 3 * kByte;
    bench->send({uint8_t(0xB0), uint8_t(20 + k), 1}, k);
  }
  wire_ends_at(t + 40, 3);
  bench->send({0x90, 60, 100});  // due t + 48, behind the controllers
  engine().wire_time[4] = t * 8000 - 3 * kByte;
  bench->send({0x80, 60, 0}, 4);  // due t + 2, in front of them
  const auto events = queued(engine());
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, native_engine::kNoteOff);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(events[1 + k].data[0], 20 + k) << k;
  EXPECT_EQ(events[5].kind, native_engine::kNoteOn);
}

TEST_F(MidiInput, RunningStatusAndBytesThatAreNotMessages) {
  bench->send({60, 100});               // data without a status: nothing
  bench->send({0x90, 60, 100, 62, 0});  // running status
  bench->send({0xF8, 0xFE, 64, 100});   // real-time bytes pass through
  bench->send({0xF3, 1, 0xB0, 7, 9});   // a system common byte changes nothing; a status drops a half message
  bench->send({0xF0, 0x43, 0xC1, 5});   // a status aborts the sysex
  bench->send({0xF7, 6});               // an F7 outside a sysex does nothing
  engine().midi(0x90, 5);               // no such port
  const auto events = queued(engine());
  struct Expected {
    uint8_t kind, channel, first;
  };
  const Expected expected[] = {
      {native_engine::kNoteOn, 0, 60},  {native_engine::kNoteOff, 0, 62}, {native_engine::kNoteOn, 0, 64},
      {native_engine::kControl, 0, 7},  {native_engine::kProgram, 1, 5},  {native_engine::kProgram, 1, 6},
  };
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, expected[i].kind) << i;
    EXPECT_EQ(events[i].channel, expected[i].channel) << i;
    EXPECT_EQ(events[i].data[0], expected[i].first) << i;
  }
  EXPECT_EQ(events[3].data[1], 9);
}

TEST_F(MidiInput, RealTimeBytesTakeNoWireTime) {
  const uint64_t before = engine().wire_time[0];
  bench->send({0xF8, 0xFA, 0xFE, 0xFF});
  EXPECT_EQ(engine().wire_time[0], before);
  bench->send({0xF6});
  EXPECT_GT(engine().wire_time[0], before);
}

TEST_F(MidiInput, SysexBodiesUpTo1024BytesAreQueued) {
  std::vector<uint8_t> body(1024, 0x11);
  bench->send_sysex(body, 2);
  auto events = queued(engine());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, native_engine::kSystemExclusive);
  EXPECT_EQ(events[0].channel, 2);  // the port
  EXPECT_EQ(events[0].length, 1024u);
  EXPECT_EQ(engine().sysex_used, 1024u);
  bench->deliver();
  EXPECT_EQ(engine().sysex_used, 0u);

  body.push_back(0x11);
  bench->send_sysex(body);
  EXPECT_EQ(engine().event_count, 0u);
  EXPECT_EQ(engine().overflow, 0);
}

TEST_F(MidiInput, AFullPoolOrRingDropsOnlyTheEventThatDoesNotFit) {
  std::vector<uint8_t> body(1024, 0x22);
  for (int i = 0; i < 128; ++i) bench->send_sysex(body);
  EXPECT_EQ(engine().sysex_used, 0x20000u);
  EXPECT_EQ(engine().overflow, 0);
  bench->send_sysex({0x7E});
  EXPECT_EQ(engine().overflow, 1);
  EXPECT_EQ(engine().event_count, 128u);
  bench->send({0xB0, 7, 100});  // a channel message still fits
  EXPECT_EQ(engine().event_count, 129u);
  bench->deliver();
  EXPECT_EQ(engine().sysex_used, 0u);
  EXPECT_EQ(engine().overflow, 1);  // sticky

  engine().overflow = 0;
  while (engine().event_count < native_engine::kEvents) bench->send({0xB0, 7, 100});
  EXPECT_EQ(engine().overflow, 0);
  bench->send({0xB0, 7, 90});
  EXPECT_EQ(engine().overflow, 1);
  EXPECT_EQ(engine().event_count, native_engine::kEvents);
  const auto events = queued(engine());
  for (size_t i = 1; i < events.size(); ++i) ASSERT_LE(events[i - 1].time, events[i].time) << i;
  EXPECT_EQ(events.back().data[1], 100);
}

TEST_F(MidiInput, RenderAppliesEachEventOnItsSample) {
  const uint64_t t = engine().sample_counter + 100;
  wire_ends_at(t, 3);
  bench->send({0xB0, 7, 33});  // due at t + 32
  const uint64_t due = t + 32;
  bench->render(int(due - 1 - engine().sample_counter));
  EXPECT_EQ(engine().sample_counter, due - 1);
  EXPECT_EQ(bench->part(0)[0x0B], 100);
  bench->render(1);
  EXPECT_EQ(bench->part(0)[0x0B], 33);
  EXPECT_EQ(bench->part(16)[0x0B], 100);  // port B's part of channel 1 listens elsewhere
}

}  // namespace
