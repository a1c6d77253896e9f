// The effect block update on the real engine: flows picked per DSP kind and
// reset only when the kind changes, effect memory preloaded from the
// configure window, start times and LFO words on the effect program's
// 882-sample grid, and the output gain from the attenuator.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/effect_requests.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "tests/synth/mu2000/engine_bench.h"

namespace {

using mu2000_engine::Bench;
using zar2000::native_engine;
namespace fx_settings = zar2000::fx_settings;

// Counts its configures and resets and writes known LFO words and window
// entries, so that what the update does with them shows.
class recording_flow final : public zar2000::native_fx::effect_flow {
 public:
  using effect_flow::configure;
  // Counts the call, then overwrites whatever start_extras produced: five LFO words from word_base
  // up and the extra word at word_base + 5, so with 0x100 the words are 0x100 to 0x104 and 0x105.
  // It then puts eight window entries of (4097 + i) << 8 from memory_base up. Which flow
  // configured a block can therefore be read back from its words.
  void configure(const fx_settings::effect_request& request, fx_settings::effect_extras& extras) override {
    ++configures;
    fx_settings::start_extras(request, extras);
    for (int k = 0; k < 5; ++k) extras.lfo_words[k] = uint16_t(word_base + k);
    extras.extra_word = uint16_t(word_base + 5);
    if (memory_base >= 0) extras.memory_base = uint32_t(memory_base);
    // The entries are above 12 bits: 4097 becomes 4096 in effect memory, and 4098 and 4100 come
    // through unchanged, which is how the window test checks the cut.
    for (uint32_t i = 0; i < 8; ++i) extras.put(extras.memory_base + i, int32_t((4097 + int32_t(i)) << 8));
  }
  // Writes silence whatever the inputs, so only configure, reset and the written words show what
  // the update did.
  void process(const float*, const float*, const float* const*, const float*, float* out_left, float* out_right,
               int frames) override {
    std::fill(out_left, out_left + frames, 0.0f);
    std::fill(out_right, out_right + frames, 0.0f);
  }
  // Counts only and keeps no state, so repeated resets are visible as a count alone.
  void reset() override { ++resets; }

  int configures = 0, resets = 0;
  int word_base = 0x100;
  // Negative keeps the base that start_extras chose. Zero or more moves the window, for example to
  // 262140 so that it runs past the memory's end.
  int64_t memory_base = -1;
};

// Variation MSB 1 is kind 1, MSB 2 kind 2, MSB 71 kind 3; insertion MSB 1
// kind 1; every other MSB kind 0.
mu2000_roms::Program program() {
  mu2000_roms::Program p;
  p.effect_tables().routing_tables();
  // Each call maps a group and an MSB to a DSP kind. MSBs not listed here, such as 5, 6, 0x49 and
  // 105, fall to kind 0.
  p.effect_kind(0, 1, 1).effect_kind(0, 2, 2).effect_kind(0, 71, 3).effect_kind(1, 1, 1);
  return p;
}

class FxUpdate : public testing::Test {
 protected:
  // One bench serves every test in the suite, so SetUp must put back each engine field the tests
  // touch. Fields that SetUp does not restore have to be put back by the test that changes them.
  static void SetUpTestSuite() { bench = new Bench(program()); }
  static void TearDownTestSuite() { delete bench; }
  void SetUp() override {
    // Stops the test if the program image failed to load; nothing below has a meaning without it.
    ASSERT_TRUE(bench->loaded);
    native_engine& e = engine();
    // Each of the five runs gets four new recording flows with word bases 0x100 × (kind + 1), so
    // kind 0 writes 0x100 and kind 3 writes 0x400. kind_in_effect of -1 and a null current_flow
    // make the next update see every block as having changed kind.
    for (native_engine::block_run* run : {&e.variation_run, &e.insertion_run, &e.extras[0].run, &e.extras[1].run,
                                          &e.extras[2].run}) {
      for (int kind = 0; kind < 4; ++kind) {
        auto flow = std::make_unique<recording_flow>();
        flow->word_base = 0x100 * (kind + 1);
        run->flow_set.flows[kind] = std::move(flow);
      }
      run->kind_in_effect = -1;
      run->current_flow = nullptr;
    }
    // Clears the performance hold and all reset state, so that only the tests that set them see
    // their effects.
    e.performance_hold = 0;
    e.repeat_reset = 0;
    e.reset_pending = 0;
    e.reset_settle_delay = 0;
    for (auto& bank : e.lfo_banks) {
      // Zero due times and pending words equal to the live ones mean no LFO change is on its way
      // when a test begins.
      for (int i = 0; i < 24; ++i) bank.due_times[i] = 0, bank.pending_words[i] = bank.lfo_words[i];
    }
    // Puts every block on a kind-0 type and settles them with one update at sample 100000. Tests
    // therefore start from configured kind-0 flows with nothing changed.
    set_type(e.variation, false, 0x05, 0x00);
    set_type(e.insertion, true, 0x49, 0x00);
    for (auto& extra : e.extras) set_type(extra.block, true, 0x49, 0x00);
    e.sample_counter = 100000;
    e.fx_update(7464);
  }
  native_engine& engine() { return *bench->engine; }
  // The cast holds only because SetUp puts a recording_flow into every slot.
  recording_flow& flow(native_engine::block_run& run, int kind) {
    return static_cast<recording_flow&>(*run.flow_set.flows[kind]);
  }
  void set_type(native_engine::fx_block& block, bool insertion, int msb, int lsb) {
    // Insertion blocks use group 1 and the variation uses group 0, matching the kind map in
    // program(). Marking the block changed makes the next fx_update rebuild it.
    block.request = fx_settings::make_request(engine().program->data(), insertion ? 1 : 0, msb, lsb, nullptr, 0,
                                              block.extra_index, -1, -1);
    block.type_msb = uint8_t(msb), block.type_lsb = uint8_t(lsb);
    block.changed = 1;
  }
  static Bench* bench;
};
Bench* FxUpdate::bench = nullptr;

// Each case expects the grid point to be now + offset, moved up to the next sample at 837 mod 882.
// The offset is 7400 for most types, 12700 for MSB 71 LSB 1 and 19800 for MSB 105. The constant
// 4365 is 837 + 4 × 882, which keeps the subtraction positive before the % 882.
TEST_F(FxUpdate, StartTimesLieOnTheGrid) {
  native_engine& e = engine();
  struct Case {
    uint64_t now;
    int msb, lsb;
    uint64_t base;
    int lead;
  } cases[] = {
      {837 + 882 * 20 - 7400, 0x05, 0, 837 + 882 * 20, 70},      // already on the grid: stays
      {837 + 882 * 20 - 7400 + 1, 0x05, 0, 837 + 882 * 21, 70},  // one sample later: 881 on
      {50000, 71, 1, 50000 + 12700 + (4365 - (50000 + 12700) % 882) % 882, 57},
      {50000, 71, 2, 50000 + 7400 + (4365 - (50000 + 7400) % 882) % 882, 70},
      {50000, 105, 0, 50000 + 19800 + (4365 - (50000 + 19800) % 882) % 882, 70},
  };
  // For case three: 50000 + 12700 = 62700, which is 78 mod 882. (4365 − 78) % 882 = 759, so the
  // base is 63459, which is 837 mod 882, and the block starts 57 samples earlier.
  for (const Case& c : cases) {
    // Clearing bank 0's due times first makes words 18 to 23 show only what this update armed.
    for (uint64_t& due : e.lfo_banks[0].due_times) due = 0;
    e.sample_counter = c.now;
    set_type(e.variation, false, c.msb, c.lsb);
    e.fx_update(7464);
    EXPECT_EQ(e.variation_run.block_start, c.base - uint64_t(c.lead)) << c.now << " " << c.msb;
    EXPECT_EQ(c.base % 882, 837u);
    for (int i = 18; i < 24; ++i) EXPECT_EQ(e.lfo_banks[0].due_times[i], c.base) << i;
    EXPECT_EQ(e.variation.changed, 0);
  }
  // Extra insertions: 447 past the grid, starting 10 samples before.
  e.sample_counter = 60000;
  set_type(e.extras[1].block, true, 0x49, 0x00);
  e.fx_update(7464);
  // 3975 is 447 + 4 × 882. With 67000, which is 850 mod 882, t = 67000 + 479 = 67479.
  const uint64_t t = 60000 + 7000 + (3975 - (60000 + 7000) % 882) % 882;
  EXPECT_EQ(t % 882, 447u);
  EXPECT_EQ(e.extras[1].run.block_start, t - 10);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(e.lfo_banks[1].due_times[12 + k], t) << k;
  // Word 12 of bank 1 is 0x100, the first word of the kind-0 recording flow, so the extra's flow
  // words land in slots 12 to 17.
  EXPECT_EQ(e.lfo_banks[1].pending_words[12], 0x100);

  // A performance recall holds every start off the grid by its own delay.
  e.sample_counter = 70000;
  for (uint64_t& due : e.lfo_banks[0].due_times) due = 0;
  set_type(e.variation, false, 0x05, 0x00);
  set_type(e.insertion, true, 0x49, 0x00);
  set_type(e.extras[0].block, true, 0x49, 0x00);
  // With the hold equal to the update delay, each start is now + 8200 + a per-block delay of 415,
  // 850 or 960, minus the same lead as before. The 882 grid is not applied. Bank 0's word 12 is
  // due at the insertion's start.
  e.performance_hold = 8200;
  e.fx_update(8200);
  e.performance_hold = 0;
  EXPECT_EQ(e.variation_run.block_start, 70000u + 8200 + 415 - 70);
  EXPECT_EQ(e.insertion_run.block_start, 70000u + 8200 + 850 - 70);
  EXPECT_EQ(e.extras[0].run.block_start, 70000u + 8200 + 960 - 10);
  EXPECT_EQ(e.lfo_banks[0].due_times[12], 70000u + 8200 + 850);
}

TEST_F(FxUpdate, LfoWordsByDelay) {
  native_engine& e = engine();
  auto& bank = e.lfo_banks[0];
  // Let everything pending take effect.
  for (int i = 0; i < 24; ++i) bank.apply_pending(i);
  e.sample_counter = 200000;
  struct Case {
    uint32_t delay;
    bool change_words;  // the variation's flow writes other words
    bool variation_changed;
    bool chorus_armed, variation_armed;
    uint64_t variation_due;
  } cases[] = {
      {130, false, false, false, false, 0},
      {130, true, false, false, true, 200000 + 130},
      {7464, false, false, true, false, 0},
      {8362, false, false, true, true, 200000 + 8362},
      {8723, false, false, true, false, 0},
      {0, false, false, false, false, 0},
      {7545, false, false, true, false, 0},
  };
  // With unchanged words, delays of 7464, 8362, 8723 and 7545 arm the chorus slots at now + delay,
  // and 130 and 0 do not. The variation slot 18 is armed only at 8362 or when its words differ.
  for (const Case& c : cases) {
    for (int i = 0; i < 24; ++i) bank.due_times[i] = 0;
    // Moving the kind-0 variation flow's word base by 0x10 makes its next words differ from the
    // live ones.
    if (c.change_words) flow(e.variation_run, 0).word_base += 0x10;
    e.fx_update(c.delay);
    EXPECT_EQ(bank.due_times[8] != 0, c.chorus_armed) << c.delay;
    EXPECT_EQ(bank.due_times[0] != 0, c.chorus_armed) << c.delay << ": words 0-7 too";
    EXPECT_EQ(bank.due_times[18] != 0, c.variation_armed) << c.delay;
    if (c.chorus_armed) {
      EXPECT_EQ(bank.due_times[8], 200000 + c.delay) << c.delay;
    }
    if (c.variation_armed) {
      EXPECT_EQ(bank.due_times[18], c.variation_due) << c.delay;
    }
    // Applying after each case keeps a change from one case out of the next.
    for (int i = 0; i < 24; ++i) bank.apply_pending(i);
  }
  // A pending change is never brought forward.
  for (int i = 0; i < 24; ++i) bank.due_times[i] = 0;
  // 7545 arms slot 8 at 207545. The later 7464 would give 207464 but leaves it where it is.
  e.fx_update(7545);
  e.fx_update(7464);
  EXPECT_EQ(bank.due_times[8], 200000u + 7545);
  // A repeated reset does not re-arm a chorus word already on its way.
  e.repeat_reset = 1;
  e.reset_pending = 1;
  e.reset_settle_delay = 300;
  e.fx_update(8362);
  EXPECT_EQ(bank.due_times[8], 200000u + 7545 + 765);
  EXPECT_EQ(bank.due_times[18], 200000u + 8362 + 300);
  EXPECT_EQ(e.reset_pending, 0);
}

TEST_F(FxUpdate, ResetOnlyWhenTheKindChanges) {
  native_engine& e = engine();
  recording_flow& kind0 = flow(e.variation_run, 0);
  // The counts are taken now because SetUp's own update already configured this flow.
  const int resets = kind0.resets, configures = kind0.configures;
  set_type(e.variation, false, 0x05, 0x00);
  e.fx_update(7464);
  // MSB 6 is not in program()'s map, so it stays kind 0: three more configures and no reset.
  set_type(e.variation, false, 0x06, 0x00);  // another type of kind 0
  e.fx_update(7464);
  e.fx_update(130);
  EXPECT_EQ(kind0.resets, resets);
  EXPECT_EQ(kind0.configures, configures + 3) << "every block is configured at every update";
  // MSB 1 is kind 1, so kind 1's flow is reset once and becomes current. Going back to MSB 5
  // resets kind 0's flow once.
  set_type(e.variation, false, 0x01, 0x00);
  e.fx_update(7464);
  EXPECT_EQ(flow(e.variation_run, 1).resets, 1);
  EXPECT_EQ(e.variation_run.current_flow, e.variation_run.flow_set.flows[1].get());
  set_type(e.variation, false, 0x05, 0x00);
  e.fx_update(7464);
  EXPECT_EQ(kind0.resets, resets + 1);
}

TEST_F(FxUpdate, WindowReachesEffectMemoryThroughM12) {
  native_engine& e = engine();
  // One step is 2^-23, so the expectations are the window's integers as Q23 fractions.
  constexpr float kStep = 1.0f / 8388608.0f;
  e.fx_update(130);
  // Variation window at 16384: 4097 + i, cut to 12 significant bits.
  EXPECT_EQ(e.effect_memory_b[16384], 4096 * kStep);
  EXPECT_EQ(e.effect_memory_b[16385], 4098 * kStep);
  EXPECT_EQ(e.effect_memory_a[9472 + 3], 4100 * kStep) << "extra insertion 2";
  // A window that runs past the memory's end writes the part below it.
  flow(e.variation_run, 0).memory_base = 262140;
  e.effect_memory_b[262143] = 0.0f;
  e.fx_update(130);
  EXPECT_EQ(e.effect_memory_b[262143], 4100 * kStep);
  flow(e.variation_run, 0).memory_base = -1;
}

TEST_F(FxUpdate, NoFlowForKindsWithoutOne) {
  native_engine& e = engine();
  e.effect_memory_b[0] = 0.5f;
  // The insertion's update must leave effect memory, the current flow and bank 0's slots 12 to 17
  // alone. Those slots hold 0 rather than any flow's words, which start at 0x100.
  e.insertion.request.kind = 40;  // a kind byte past every layout row
  e.insertion.changed = 1;
  e.fx_update(7464);
  EXPECT_EQ(e.insertion_run.current_flow, nullptr);
  EXPECT_EQ(e.effect_memory_b[0], 0.5f);
  for (int i = 12; i < 18; ++i) EXPECT_EQ(e.lfo_banks[0].pending_words[i], 0) << i;
  // For an extra insertion the changed flag stays set as well.
  e.extras[0].block.request.kind = 8;
  e.extras[0].block.changed = 1;
  e.fx_update(7464);
  EXPECT_EQ(e.extras[0].run.current_flow, nullptr);
  EXPECT_EQ(e.extras[0].block.changed, 1) << "an extra insertion without a flow is left alone";
}

TEST_F(FxUpdate, OutputGainFollowsTheAttenuator) {
  native_engine& e = engine();
  // The gain is the base times ((127 − a) / 127) squared, with a clamped at 127. Attenuator 27
  // gives (100/127)² of the base, and 200 clamps to 127 and gives zero. Both channels take the
  // same gain.
  for (int attenuator : {0, 27, 127, 200}) {
    e.state.system[5] = uint8_t(attenuator);
    e.fx_update(130);
    const float g = float(127 - std::min(attenuator, 127)) / 127.0f;
    EXPECT_EQ(e.master_gain_base[0], -2.82861328125f);
    EXPECT_EQ(e.master_gain[0], -2.82861328125f * (g * g)) << attenuator;
    EXPECT_EQ(e.master_gain[1], e.master_gain[0]);
  }
  // Attenuator 0 is put back, since SetUp does not restore the system bytes. The settled flag is
  // checked after a plain update.
  e.state.system[5] = 0;
  e.fx_update(130);
  EXPECT_EQ(e.fx_settled, 1);
}

// Routing: the gains of the block mixer.
TEST_F(FxUpdate, AttenuationsBecomeGains) {
  native_engine& e = engine();
  // With level 0, a pan of 1 takes one 0.03125 step off the gain and a pan of 255 gives zero.
  // Levels 8, 44 and 254 give 0.75, 0.15625 and (1 − 14 × 0.03125) / 32768.
  const int levels[4] = {0, 8, 44, 254};
  const int pans[2][2] = {{0, 255}, {0, 1}};
  e.mixer.set_return(native_voice::insertion_2, pans, levels);
  const float(&g)[4][4] = e.mixer.returns[native_voice::insertion_2];
  EXPECT_EQ(g[0][0], 1.0f);
  EXPECT_EQ(g[1][0], 0.75f);
  EXPECT_EQ(g[2][0], 0.15625f);
  EXPECT_EQ(g[3][0], (1.0f - 14 * 0.03125f) / 32768.0f);
  EXPECT_EQ(g[0][1], 0.0f) << "255";
  EXPECT_EQ(g[3][3], 0.0f) << "255";
  EXPECT_EQ(g[0][3], 1.0f - 0.03125f);
}

TEST_F(FxUpdate, InsertionsWithoutAPartAndChains) {
  native_engine& e = engine();
  auto& ins = e.state.insertion;
  // Byte 0x0C of each insertion block is its part. 127 means no part, so each insertion sends on
  // rows 0 and 1 and feeds no chain.
  for (auto& block : ins) block[0x0C] = 127;
  e.state.effect[0x5A] = 1;
  e.fx_mixer_refresh();
  for (int id = 0; id < 4; ++id) {
    const float(&g)[4][4] = e.mixer.returns[id];
    EXPECT_EQ(g[0][0], 0.15625f) << id;
    EXPECT_EQ(g[0][3], 0.15625f) << id;
    EXPECT_EQ(g[1][0], 0.06640625f) << id;
    EXPECT_EQ(g[1][3], 0.06640625f) << id;
    EXPECT_EQ(g[0][1], 0.0f) << id;
    EXPECT_EQ(g[2][0], 0.0f) << id;
    EXPECT_EQ(e.mixer.chain_bus[id], -1) << id;
  }
  // Insertions 1-4 all on part 5: each feeds the next at 0.5.
  for (auto& block : ins) block[0x0C] = 5;
  e.fx_mixer_refresh();
  for (int id = 0; id < 3; ++id) {
    EXPECT_EQ(e.mixer.chain_bus[id], 5 + id) << id;
    EXPECT_EQ(e.mixer.chain_gain[id], 0.5f) << id;
    for (const auto& bus : e.mixer.returns[id])
      for (float gain : bus) EXPECT_EQ(gain, 0.0f) << id;
  }
  EXPECT_EQ(e.mixer.chain_bus[3], -1);
  EXPECT_NE(e.mixer.returns[3][0][0], 0.0f);
  // On the variation part with the variation in insertion connection: only
  // the variation send, at 0.5 a side; unless a later insertion shares it.
  for (auto& block : ins) block[0x0C] = 127;
  ins[0][0x0C] = 9;
  ins[2][0x0C] = 9;
  e.state.effect[0x5A] = 0;
  e.state.effect[0x5B] = 9;
  e.variation.connection = 0;
  e.fx_mixer_refresh();
  // Insertion 0 shares part 9 with insertion 2, so it chains to bus 6. Insertion 2 is the last on
  // that part and sends only on row 3, at 0.5 each side.
  EXPECT_EQ(e.mixer.chain_bus[0], 6);
  EXPECT_EQ(e.mixer.chain_bus[2], -1);
  const float(&third)[4][4] = e.mixer.returns[2];
  EXPECT_EQ(third[3][0], 0.5f);
  EXPECT_EQ(third[3][3], 0.5f);
  EXPECT_EQ(third[3][1], 0.0f);
  for (int b = 0; b < 3; ++b) EXPECT_EQ(third[b][0], 0.0f) << b;
  // The variation block never sends to the variation bus.
  for (int connection : {0, 1}) {
    e.variation.connection = uint8_t(connection);
    e.state.effect[0x5A] = uint8_t(connection);
    e.variation.send_return = 100;
    e.variation.pan = 64;
    e.fx_mixer_refresh();
    for (float gain : e.mixer.returns[native_voice::variation_effect][3]) EXPECT_EQ(gain, 0.0f) << connection;
    EXPECT_NE(e.mixer.returns[native_voice::variation_effect][0][0], 0.0f) << connection;
  }
  // Puts back the part bytes, 0x5A, 0x5B and the connection, which SetUp does not reset and later
  // tests on the shared bench would otherwise see.
  for (auto& block : ins) block[0x0C] = 127;
  e.state.effect[0x5A] = 1;
  e.state.effect[0x5B] = 127;
  e.variation.connection = 1;
}

}  // namespace
