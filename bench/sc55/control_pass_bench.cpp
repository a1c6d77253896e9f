// Speed of the SC-55 control pass: every voice of the tone generator held in
// its sustain (two-voice notes, LFOs running, every controller destination
// fed by key pressure), recalculated and written once per control tick
// through the voice engine's control update. One iteration is one emulated
// second of control ticks (32000 frames of 625 ticks each, one pass every
// 160256 ticks: 124 passes). The counter "realtime" is emulated seconds per
// second of one core; the pass is a share of the engine's render budget.
#include <benchmark/benchmark.h>

#include <memory>

#include "support/sc55_roms.h"
#include "synth/sc55/native_synth.h"

namespace {

constexpr int kPassesPerSecond = 20000000 / 160256;

struct Rig {
  std::unique_ptr<sc55::ToneGenerator> tg;
  std::unique_ptr<sc55::SoundData> data = sc55_roms::sound_data(sc55_roms::make_rom_pair(9));
  std::unique_ptr<sc55::NativeVoiceEngine> engine = std::make_unique<sc55::NativeVoiceEngine>();
  sc55::PitchConversion conversion;
  sc55::LfoWaveformTables lfo = sc55::BuildLfoWaveformTables();
  sc55::PartControllerState controllers;

  explicit Rig(uint32_t voices) : tg(sc55_roms::tone_generator(sc55_roms::chip_waves(9), voices)) {
    engine->initializeTables(voices, voices);
    for (int p = 0; p < 16; ++p) {
      controllers.records[p].depths[sc55::PartControllerRecord::kPaf].fill(90);
      controllers.records[p].polyPressure.fill(uint8_t(20 + p));
    }
    auto& rt = engine->runtime;
    for (uint32_t n = 0; n < voices / 2; ++n) {
      const uint8_t part = uint8_t(n % 16), key = uint8_t(36 + n % 48);
      const auto g = engine->notes.allocator.createGroup({part, sc55::voice::kMelodicClass, key, 0xFF, 2});
      if (!g) continue;
      for (uint8_t v : {g->firstVoice, g->lastVoice}) {
        engine->notes.allocator.voices[v].state = sc55::voice::kInstalled;
        auto& record = rt.records[v];
        record.live = true;
        record.stopImage.stageWords = {10, 10, 10};
        record.lastBoundaryPitch = 60000 + 1024;
        sc55::VoiceControlState& s = rt.controls[v];
        s.part = part;
        s.key = key;
        s.envelope.stage = sc55::kEnvelopeSustain;
        s.envelope.levels = {200, 200, 200, 180};
        s.auxiliary.secondEnvelope.stage = 10;
        s.pitch.envelope.stage = 10;
        s.pitch.envelope.target = s.pitch.envelope.envelopePitch = key * 1000u;
        s.pitch.envelope.progress = 0xFFFF;
        rt.inputs[v].frequencyOffset = 128;
        rt.inputs[v].level.expression = rt.inputs[v].level.partLevel = rt.inputs[v].level.masterVolume = 127;
        rt.lfo1[v].ownerPart = rt.lfo2[v].ownerPart = part;
        rt.lfo1[v].block.rateIndex = uint8_t(30 + n % 40);
        rt.lfo1[v].block.depths = {2000, 3000, 400};
        rt.lfo2[v].block.rateIndex = uint8_t(20 + n % 50);
        rt.lfo2[v].block.waveform = uint8_t(n % 7);
        rt.lfo2[v].block.depths = {1000, 1500, 200};
        rt.lfo1[v].block.delayCounter = rt.lfo2[v].block.delayCounter = 0xFFFF;
        rt.lfo1[v].block.fade = rt.lfo2[v].block.fade = 0xFFFF;
      }
    }
  }

  bool pass() {
    engine->controlClock.tickDue = true;
    engine->controlClock.pendingTicks = 1;
    sc55::NativeMelodicPlayer::ControlWriter writer{*tg};
    return engine->updateControl(controllers, *data, conversion, lfo, sc55::NativeMelodicPlayer::NoRegisterRead{},
                                 writer, false, [] { return true; }).status == 3;
  }
};

void ControlPass(benchmark::State& state) {
  Rig rig(uint32_t(state.range(0)));
  for (auto _ : state) {
    for (int i = 0; i < kPassesPerSecond; ++i) {
      if (!rig.pass()) {
        state.SkipWithError("the control pass halted");
        return;
      }
    }
  }
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ControlPass)->Arg(24)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace
