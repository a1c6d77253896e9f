// The two paths through the front that the engine plugs into: MIDI
// messages become engine calls, and 48 kHz requests become whole resampler
// periods of engine frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth/resample/render_3to2.h"
#include "synth/sc88pro/midi_decode.h"

namespace {

// Stands in for the engine: every decoded MIDI call becomes one string in calls, and every render
// request adds its frame count to renders, so a test can compare both against the expected lists.
struct RecordingEngine {
  std::vector<std::string> calls;
  std::vector<int> renders;

  // Appends each argument after the name with a space, so add("noteOn", {3, 60, 100, 0}) stores
  // "noteOn 3 60 100 0", the exact form the decode cases list.
  void add(std::string name, std::initializer_list<int> args) {
    for (int a : args) name += " " + std::to_string(a);
    calls.push_back(name);
  }
  void noteOff(int ch, int key, int port) { add("noteOff", {ch, key, port}); }
  void noteOn(int ch, int key, int vel, int port) { add("noteOn", {ch, key, vel, port}); }
  void polyPressure(int ch, int key, int value, int port) { add("polyPressure", {ch, key, value, port}); }
  void controlChange(int ch, int cc, int value, int port) { add("controlChange", {ch, cc, value, port}); }
  void programChange(int ch, int program, int port) { add("programChange", {ch, program, port}); }
  void channelPressure(int ch, int value, int port) { add("channelPressure", {ch, value, port}); }
  void pitchBend(int ch, int value, int port) { add("pitchBend", {ch, value, port}); }
  // Only the length and port are recorded, so "systemExclusive 6 0" shows the whole six-byte
  // message, F0 and F7 included, reached the engine.
  void systemExclusive(const uint8_t*, unsigned length, int port) { add("systemExclusive", {int(length), port}); }

  // Engine frames: left = right = a running count, so the order shows.
  void render(float* left, float* right, int frames) {
    renders.push_back(frames);
    for (int i = 0; i < frames; ++i) left[i] = right[i] = float(next++);
  }
  // Starts at 1 so that engine frame number i*2/3 shows up in the output as 1 + i*2/3.
  int next = 1;
};

// Stands in for the 3:2 resampler: each output frame holds the engine
// frame it would centre on, so the test sees which frames went where.
struct CountingResampler {
  std::vector<int> counts;
  // Turns count engine frames into count / 2 * 3 output frames, output i taking engine frame i*2/3
  // on both channels; 64 engine frames give 96 outputs, and output 5 holds engine frame 3.
  void process(const float* left, const float*, int count, int16_t* out) {
    counts.push_back(count);
    for (int i = 0; i < count / 2 * 3; ++i) {
      out[2 * i] = out[2 * i + 1] = int16_t(left[i * 2 / 3]);
    }
  }
};

TEST(Sc88MidiDecode, MessagesBecomeEngineCallsOnPortZero) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> calls;
  };
  // The expected strings follow from the decoder's rules: velocity 0 turns a note on into noteOff,
  // data bytes are masked to 7 bits (0xBC gives 60, 0xE4 gives 100), and pitch bend is lsb + msb *
  // 128 (0x00, 0x40 gives 8192; 0x7F, 0x7F gives 16383). Messages that are too short, system
  // messages other than a complete exclusive, and data-first input produce no call.
  const std::vector<Case> cases = {
      {"note on", {0x93, 60, 100}, {"noteOn 3 60 100 0"}},
      {"note on with velocity 0", {0x90, 60, 0}, {"noteOff 0 60 0"}},
      {"note off drops the release velocity", {0x8F, 61, 40}, {"noteOff 15 61 0"}},
      {"data bytes lose bit 7", {0x90, 0xBC, 0xE4}, {"noteOn 0 60 100 0"}},
      {"poly pressure", {0xA1, 10, 20}, {"polyPressure 1 10 20 0"}},
      {"control change", {0xB2, 7, 90}, {"controlChange 2 7 90 0"}},
      {"a two-byte control change", {0xB2, 7}, {}},
      {"program change", {0xC4, 5}, {"programChange 4 5 0"}},
      {"a one-byte program change", {0xC4}, {}},
      {"channel pressure", {0xD5, 33}, {"channelPressure 5 33 0"}},
      {"pitch bend centre", {0xE6, 0x00, 0x40}, {"pitchBend 6 8192 0"}},
      {"pitch bend top", {0xE6, 0x7F, 0x7F}, {"pitchBend 6 16383 0"}},
      {"system exclusive", {0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7}, {"systemExclusive 6 0"}},
      {"system exclusive without its end", {0xF0, 0x41, 0x10, 0x42}, {}},
      {"a two-byte system exclusive", {0xF0, 0xF7}, {}},
      {"other system messages", {0xF2, 0x10, 0x20}, {}},
      {"a data byte first", {0x40, 0x10, 0x20}, {}},
  };
  // A fresh engine per case keeps calls from one message out of the next case's comparison.
  for (const Case& c : cases) {
    RecordingEngine engine;
    gs88::decodeMidiMessage(engine, c.bytes.data(), unsigned(c.bytes.size()));
    EXPECT_EQ(engine.calls, c.calls) << c.what;
  }
  RecordingEngine engine;
  const uint8_t note[] = {0x90, 60, 100};
  // Neither a zero length with valid bytes nor a null pointer with a nonzero length may reach the
  // engine.
  gs88::decodeMidiMessage(engine, note, 0);
  gs88::decodeMidiMessage(engine, nullptr, 3);
  EXPECT_TRUE(engine.calls.empty());
}

TEST(Sc88RenderChunks, WholePeriodsFromTheEngineAndSilenceAfter) {
  struct Case {
    int frames;
    std::vector<int> engineFrames;
  };
  // Each whole period is 64 engine frames for 96 outputs. 100 frames take one period plus 2 engine
  // frames for 3 more outputs, leaving 1 frame silent; 291 = 3 * 96 + 3; fewer than 3 frames get
  // no engine call at all.
  for (const Case& c : {Case{100, {64, 2}}, Case{96, {64}}, Case{2, {}}, Case{3, {2}},
                        Case{291, {64, 64, 64, 2}}, Case{0, {}}}) {
    RecordingEngine engine;
    CountingResampler resampler;
    // One extra stereo frame past the request is filled with -7 so that a write beyond the
    // requested frames can be seen.
    std::vector<int16_t> out(2 * size_t(c.frames) + 2, int16_t(-7));
    audio::render3to2(engine, resampler, out.data(), c.frames);
    EXPECT_EQ(engine.renders, c.engineFrames) << c.frames;
    EXPECT_EQ(resampler.counts, c.engineFrames) << c.frames;
    // whole rounds the request down to a multiple of 3, the most that whole 2-to-3 groups can
    // fill; for 100 it is 99, so frame 99 must be silent.
    int whole = c.frames - c.frames % 3;
    for (int i = 0; i < whole; ++i) {
      // Engine frame numbers rise through the output without a gap.
      EXPECT_EQ(out[2 * size_t(i)], int16_t(1 + i * 2 / 3)) << c.frames << " frame " << i;
    }
    // The trailing frames are checked on the right channel, which the counting resampler writes
    // with the same value as the left.
    for (int i = whole; i < c.frames; ++i) EXPECT_EQ(out[2 * size_t(i) + 1], 0) << c.frames << " frame " << i;
    EXPECT_EQ(out[2 * size_t(c.frames)], -7) << "nothing past the request";
  }
}

}  // namespace
