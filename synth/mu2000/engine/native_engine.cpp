/*
 * Sets up a native_engine and makes it ready to render. The constructor sizes the event queue, the
 * sysex pool, the effect memories and the window memory, and it builds one effect flow per DSP
 * kind for every effect block. load checks the ROM images and takes them. It interleaves the wave
 * ROMs into wave memory, builds the quarter-sine and EQ preset tables, points the tone generator
 * and driver at that memory, and wires the driver's callbacks back into the tone generator. load
 * then seeds the step grid, runs an XG reset and powers on the LFOs, so it must come after
 * construction and before rendering. post_notice appends to a 64-entry ring indexed by notice_read
 * and notice_write.
 */
#include "synth/mu2000/engine/native_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "synth/resample/same_math.h"
#include "synth/mu2000/driver/vib_depth_tables.h"

namespace zar2000 {

namespace {

// Four 8 MiB wave ROMs (kWaveRomBytes 0x800000 each) fill exactly 0x2000000 bytes.
constexpr uint32_t kWaveMemoryBytes = 0x2000000;
// One interleaved ROM pair fills 0x400000 words of 4 bytes, so the second pair starts at this byte
// offset.
constexpr uint32_t kHighWaveHalf = 0x1000000;  // ic53 and ic54
constexpr uint32_t kWindowBytes = 0x400000;
// Word address handed to set_memory as the window's base; it lies above the 0x800000 words that
// wave memory spans.
constexpr uint32_t kWindowBaseWord = 0x1000000;
constexpr size_t kEffectMemory = 262144;
// Entries covering one quarter of a sine cycle.
constexpr size_t kQuarterSine = 32768;

constexpr uint32_t kEqPresetFlat = 0x1B98BF;   // 20 bytes: EQ type 0
constexpr uint32_t kEqPresetWords = 0x181661;  // low bytes of 80 words: EQ types 1-4
constexpr uint32_t kLfoDepthIndex = 0x1E63F0;  // per LFO depth index: entry of the depth table
constexpr uint32_t kLfoDepths = 0x1E6596;      // depth bytes in the ROM's encoding
constexpr uint32_t kPerformanceUserBank = 0x2A2590;

// Reads past the image give 0 rather than faulting.
uint8_t rom_byte(const std::vector<uint8_t>& rom, uint64_t at) { return at < rom.size() ? rom[at] : 0; }

// Entry L: the smallest LFO depth index whose depth reaches T[L], else 127.
void build_vibrato_map(const std::vector<uint8_t>& rom, const uint8_t* depths, uint8_t* map) {
  // Each of the 128 levels gets a linear search over 127 index entries, each resolved through
  // kLfoDepthIndex to a depth byte. For example, if entries 0-4 decode below the wanted depth and
  // entry 5 reaches it, the map stores 5.
  for (int level = 0; level < 128; ++level) {
    const int wanted = ::xg::nv::decode_depth(depths[level]);
    int found = 127;
    for (int k = 0; k < 127; ++k) {
      const uint8_t entry = rom_byte(rom, kLfoDepthIndex + k);
      if (::xg::nv::decode_depth(rom_byte(rom, kLfoDepths + entry)) >= wanted) {
        found = k;
        break;
      }
    }
    map[level] = uint8_t(found);
  }
}

// Valid only because load stores this engine as driver.calls.context.
native_engine& engine_of(void* context) { return *static_cast<native_engine*>(context); }

}  // namespace

native_engine::native_engine() {
  tone_generator.reset();
  events.assign(kEvents, event{});
  sysex_pool.assign(kSysexPoolBytes, 0);
  // Bytes 0 and 1 start at 7F/7F, the MIDI null parameter number; bytes 2 and 3 stay 0.
  for (auto& number : parameter_number) {
    number[0] = 0x7F;
    number[1] = 0x7F;
  }
  effect_memory_a.assign(kEffectMemory, 0.0f);
  effect_memory_b.assign(kEffectMemory, 0.0f);
  fx_input.reverb_msb = 0x01;
  fx_input.chorus_msb = 0x41;
  // 0xFFFF is the value fx_block also uses for a parameter not received since its type was set.
  std::fill(std::begin(fx_input.reverb_params), std::end(fx_input.reverb_params), uint16_t(0xFFFF));
  std::fill(std::begin(fx_input.chorus_params), std::end(fx_input.chorus_params), uint16_t(0xFFFF));
  fx_input.reverb_return = fx_input.reverb_pan = 64;
  fx_input.chorus_return = fx_input.chorus_pan = 64;
  const uint8_t eq_frequencies[5] = {0x0C, 0x1C, 0x22, 0x2E, 0x34};
  // Every band starts at 64 with its own frequency byte from eq_frequencies.
  for (int band = 0; band < 5; ++band) fx_input.eq[band] = {64, eq_frequencies[band], 7, 0};
  window_memory.assign(kWindowBytes, 0);
  for (auto& part : ad_parts) {
    // level, pan, reverb, chorus and variation sends, dry level
    const uint8_t initial[6] = {0, 64, 0, 0, 0, 127};
    std::memcpy(part, initial, sizeof initial);
  }
  // The extra blocks get extra_index 1-3 and LFO bases 6, 12 and 18.
  for (int i = 0; i < 3; ++i) {
    extras[i].index = i;
    extras[i].block.extra_index = i + 1;
    extras[i].run.lfo_base = 6 * i + 6;  // on the second bank
  }
  // Each block uses six LFOs from its lfo_base.
  chorus_run.lfo_base = 8;
  insertion_run.lfo_base = 12;
  variation_run.lfo_base = 18;
  // Every block owns separate flow objects for all 32 kinds, so no state is shared and nothing is
  // allocated when a kind is selected later. Only the chorus uses the system-chorus builder.
  for (int kind = 0; kind < 32; ++kind) {
    chorus_run.flow_set.flows[kind] = native_fx::make_system_chorus(kind);
    variation_run.flow_set.flows[kind] = native_fx::make_variation_effect(kind);
    insertion_run.flow_set.flows[kind] = native_fx::make_variation_effect(kind);
    for (extra_insertion& extra : extras) extra.run.flow_set.flows[kind] = native_fx::make_variation_effect(kind);
  }
}

// Members go in reverse order of declaration, as the record lists them.
native_engine::~native_engine() = default;

bool native_engine::load(std::vector<uint8_t> program_rom, const std::vector<uint8_t>* const* waves) {
  // All checks run before any member is written, so a rejected call leaves the engine as it was.
  if (program_rom.size() != kProgramBytes || !waves) return false;
  for (int i = 0; i < 4; ++i) {
    if (!waves[i] || waves[i]->size() != kWaveRomBytes) return false;
  }
  // Held as shared const, so later readers see one immutable image.
  program = std::make_shared<const std::vector<uint8_t>>(std::move(program_rom));
  const std::vector<uint8_t>& rom = *program;

  // Each 32-bit group of wave memory holds one 16-bit word of the first
  // ROM of a pair, then one of the second: ic49/ic50 low, ic53/ic54 high.
  wave_memory.assign(kWaveMemoryBytes, 0);
  // Pair 0 (waves 0 and 1) fills bytes 0-0xFFFFFF and pair 1 (waves 2 and 3) fills the rest. Word
  // k of the first ROM lands at bytes 4k and 4k+1, and word k of the second at 4k+2 and 4k+3.
  for (int pair = 0; pair < 2; ++pair) {
    const uint8_t* first = waves[2 * pair]->data();
    const uint8_t* second = waves[2 * pair + 1]->data();
    uint8_t* out = wave_memory.data() + pair * kHighWaveHalf;
    for (uint32_t k = 0; k < kWaveRomBytes / 2; ++k) {
      out[4 * k] = first[2 * k];
      out[4 * k + 1] = first[2 * k + 1];
      out[4 * k + 2] = second[2 * k];
      out[4 * k + 3] = second[2 * k + 1];
    }
  }

  // Built with our own sine so that every machine gets the same table.
  quarter_sine.assign(kQuarterSine, 0);
  constexpr double kHalfPi = 1.57079632679489661923;
  for (size_t g = 0; g < kQuarterSine; ++g) {
    // Sampling at g+0.5 takes each entry's midpoint, and the offset of 32768 keeps the values
    // unsigned. For g=0 the result is 32768.785, which rounds to 32769; for g=32767 it rounds to
    // 65535.
    const double value = std::nearbyint(patchsrc::same_math::sin((double(g) + 0.5) / 32768.0 * kHalfPi) * 32767.0 + 32768.0);
    // Clamped so that rounding can never exceed the uint16 range.
    quarter_sine[g] = uint16_t(std::min(value, 65535.0));
  }

  for (int i = 0; i < 20; ++i) eq_presets[0][i] = rom_byte(rom, kEqPresetFlat + i);
  // Types 1-4 take every other byte. For example, i=25 fills preset 2, byte 5, from
  // kEqPresetWords+50.
  for (int i = 0; i < 80; ++i) eq_presets[1 + i / 20][i % 20] = rom_byte(rom, kEqPresetWords + 2 * i);

  // Sizes are passed in 32-bit words: 0x800000 of wave memory and 0x100000 of window memory.
  tone_generator.set_memory({wave_memory.data(), kWaveMemoryBytes / 4, kWindowBaseWord, window_memory.data(),
                             kWindowBytes / 4});

  // Reset first, because the fields set after it would otherwise be cleared.
  driver.reset();
  driver.rom = rom.data();
  driver.rom_size = rom.size();
  driver.state = &state;
  build_vibrato_map(rom, ::xg::nv::VIB_DEPTH_TAB, driver.vib_depth_xg);
  build_vibrato_map(rom, ::xg::nv::VIB_DEPTH_TAB_GS, driver.vib_depth_gs);

  driver.calls.context = this;
  driver.calls.write_word = [](void* context, int slot, int kind, uint16_t value) {
    engine_of(context).word_reader.write(slot, kind, value);
  };
  driver.calls.key_on_chip = [](void* context, int chip, uint64_t mask) {
    engine_of(context).word_reader.key_on(chip, mask);
  };
  driver.calls.pitch_settled = [](void* context, int slot) {
    const native_voice::voice_bank& b = engine_of(context).tone_generator;
    return b.current_pitch[slot] == b.pitch_target[slot];
  };
  driver.calls.still_sounding = [](void* context, int slot) {
    const native_voice::voice_bank& b = engine_of(context).tone_generator;
    // A slot counts as silent only at full attenuation 0x3FFF while in stage 3.
    return !(b.eg_attenuation[slot] == 0x3FFF && b.eg_stage[slot] == 3);
  };
  driver.calls.above_floor = [](void* context, int slot) {
    const native_voice::voice_bank& b = engine_of(context).tone_generator;
    // Stage 0 always counts as above the floor; other stages count only below 0x2000.
    return b.eg_stage[slot] == 0 || b.eg_attenuation[slot] < 0x2000;
  };
  driver.calls.attenuation_of = [](void* context, int slot) {
    return int(engine_of(context).tone_generator.eg_attenuation[slot]);
  };

  // 100 records of 244 bytes (24400 bytes) are copied, so performance_bulk edits a RAM copy, never
  // the ROM.
  performance_bank.assign(rom.begin() + kPerformanceUserBank,
                          rom.begin() + kPerformanceUserBank + kPerformances * kPerformanceBytes);

  set_grid_from_seed();
  xg_reset(false);
  lfo_power_on();
  // Written after xg_reset and lfo_power_on, so this value overrides anything those calls left in
  // entry 11.
  variation.request.values[11] = 0;
  return true;
}

void native_engine::set_grid_from_seed() {
  // 1764 is four quarter steps of 441. The default seed 2093 gives e=329 and an offset of
  // 331>>2=82.
  const uint32_t e = grid_seed % 1764;
  driver.grid_phase = e;
  // The subtraction wraps e=1762 and e=1763 (offset 441) back to 0, so the offset stays within
  // 0-440.
  driver.grid_offset = ((e + 2) >> 2) - (e >= 1762 ? 441 : 0);
  driver.grid_active = 1;
}

void native_engine::post_notice(uint8_t kind, uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3) {
  // One slot always stays empty so that a full ring can be told apart from an empty one; at most
  // 63 notices wait, and a new notice is dropped when the ring is full.
  const uint32_t next = (notice_write + 1) % 64;
  if (next == notice_read) return;
  notices[notice_write] = {kind, {d0, d1, d2, d3}};
  notice_write = next;
}

}  // namespace zar2000
