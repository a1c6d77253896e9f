// Note-on pitches and the per-voice pitch of each timer tick.
#include "synth/cm64/pcm/cm32p_pitch.h"

#include <algorithm>

namespace cm64sim::pcm {

namespace {

constexpr uint32_t kFrequencyBase = 0x8630;  // 16-bit per semitone
constexpr uint32_t kFrequencySlope = 0x8730;
constexpr uint32_t kTuning = 0x8768;
constexpr uint32_t kDetuneAmount = 0x8968;
constexpr uint32_t kKeyPitch = 0x899C;
constexpr uint32_t kLfoRate = 0x919C;

uint16_t word16(const ProgramRom& rom, uint32_t at) {
  // Little-endian word; both byte addresses wrap at 64 KiB.
  return uint16_t(rom.at(at & 0xFFFF) | rom.at((at + 1) & 0xFFFF) << 8);
}

int16_t tunings(const ProgramRom& rom, uint8_t master, uint8_t fine) {
  // Master tune indexes tuning entry master + 192 and fine tune entry fine + 206, each wrapping as
  // a byte.
  return int16_t(tuning(rom, uint8_t(master + 192)) + tuning(rom, uint8_t(fine + 206)));
}

}  // namespace

int16_t tuning(const ProgramRom& rom, uint8_t index) { return int16_t(word16(rom, kTuning + 2u * index)); }

uint16_t lfoRate(const ProgramRom& rom, uint8_t index) { return word16(rom, kLfoRate + 2u * index); }

uint16_t frequencyWord(const ProgramRom& rom, int pitch) {
  const int k = pitch >> 8;
  const uint32_t f = uint32_t(pitch) & 0xFF;
  const uint32_t at = uint32_t(2 * k);
  // k is the semitone and f the 1/256 fraction; the word interpolates base[k] + f * slope[k] /
  // 4096, e.g. pitch 180h gives base[1] + slope[1] / 32.
  return uint16_t(word16(rom, kFrequencyBase + at) + ((f * word16(rom, kFrequencySlope + at)) >> 12));
}

int bendTerm(uint16_t bend, uint8_t range) {
  // Centre 8192 gives 0; 16383 counts as +8192, so full travel yields ±256 * range, that many
  // semitones.
  return ((int(bend) - 8192 + (bend > 8192 ? 1 : 0)) * range) >> 5;
}

NotePitches notePitches(const ProgramRom& rom, std::span<const PitchVoice> voices, uint8_t key, uint8_t master,
                        uint8_t fine, int amount, std::optional<uint8_t> shift, int bend) {
  NotePitches r;
  // At most two voices are pitched.
  r.count = int(std::min<size_t>(voices.size(), 2));
  std::array<int, 2> q{};
  for (int j = 0; j < r.count; ++j) {
    const PitchVoice& v = voices[size_t(j)];
    // The key's table pitch less the sample's tuning and its root key in semitones, cut to 16
    // bits.
    const int base = int16_t(word16(rom, kKeyPitch + 2u * key) - tuning(rom, v.sampleTune) - 256 * v.rootKey);
    // A shift adds shift semitones minus an octave, so shift 12 adds nothing.
    q[size_t(j)] = base + (shift ? *shift * 256 - kOctave : 0) + tunings(rom, master, fine);
    const int test = int16_t(q[size_t(j)] + (v.detune != 0 ? amount : 0) + tuning(rom, v.loopFine));
    // n is the octaves needed to bring the test pitch to kHighestPitch or below, rounded up: 4869
    // gives 1.
    const int n = test > kHighestPitch ? (test - kHighestPitch + kOctave - 1) / kOctave : 0;
    r.pitch[size_t(j)] = int16_t(q[size_t(j)] + v.detune * amount - kOctave * n);
    r.octave[size_t(j)] = 12 * n;
    r.base[size_t(j)] = int16_t(base);
  }
  if (r.count == 1) {
    // A lone voice gets the bend and is capped at kHighestPitch.
    r.pitch[0] = int16_t(std::min(r.pitch[0] + bend, kHighestPitch));
  } else if (r.count == 2) {
    // Both voices go down by the same octaves so the interval stays.
    const int m = std::max(r.octave[0], r.octave[1]);
    // e.g. octaves 12 and 0: the second voice drops by (0 - 12) * 256 = 3072 as well.
    for (int j = 0; j < 2; ++j) r.pitch[size_t(j)] = int16_t(r.pitch[size_t(j)] + (r.octave[size_t(j)] - m) * 256 + bend);
    // If the higher voice still exceeds the limit, both drop by the excess so the higher sits at
    // kHighestPitch.
    const int excess = std::max(r.pitch[0], r.pitch[1]) - kHighestPitch;
    if (excess > 0) {
      for (int16_t& p : r.pitch) p = int16_t(p - excess);
    }
  }
  // The base drops by the same octaves, so tickPitch starts from the shifted pitch.
  for (int j = 0; j < r.count; ++j) r.base[size_t(j)] = int16_t(r.base[size_t(j)] - 256 * r.octave[size_t(j)]);
  return r;
}

int16_t tickPitch(const ProgramRom& rom, LfoVoice& voice, int16_t h, uint8_t modulation, int bend, int16_t base,
                  bool rhythm, int8_t detune, uint8_t master, uint8_t fine, uint8_t keyShift, uint8_t selector,
                  const LfoParams& params, uint8_t ticks) {
  // Rebuilds the note-on terms each tick; detune adds ±1 times the ROM amount for the selector.
  int c = base + (rhythm ? keyShift * 256 - kOctave : 0) + tunings(rom, master, fine);
  if (detune != 0) c += detune * rom.at(kDetuneAmount + selector);

  int vibrato = 0;
  const int fadeTime = params[3] * 64;
  // Modulation 0 rewinds the fade, so the next nonzero value restarts the fade-in from fadeTime.
  if (modulation == 0) {
    voice.modFade = 0xFFFF;
  } else {
    if (voice.modFade == 0xFFFF) voice.modFade = uint16_t(fadeTime);
    // Full vibrato is depth * modulation * h >> 17.
    const int full = (params[4] * modulation * h) >> 17;
    if (voice.modFade == 0) {
      vibrato = full;
    } else {
      // The fade counts down by the ticks; while it lasts, vibrato scales by the elapsed share
      // (fadeTime - t) / fadeTime.
      const int t = int16_t(uint16_t(voice.modFade - ticks));
      if (t < 1) {
        voice.modFade = 0;
        vibrato = full;
      } else {
        voice.modFade = uint16_t(t);
        vibrato = fadeTime == 0 ? 0 : (int16_t((params[4] * modulation * (fadeTime - t)) / fadeTime) * h) >> 17;
      }
    }
  }

  int lfo = 0;
  const int riseTime = params[1] * 64;
  // lfoRise 0 means the rise is over and the full LFO depth applies.
  if (voice.lfoRise == 0) {
    lfo = (h * params[2]) >> 10;
  } else {
    // On the first call the delay starts as bit 14 plus delay byte * 64.
    if (voice.lfoRise < 0) voice.lfoRise = int16_t(0x4000 | params[0] * 64);
    int rise = voice.lfoRise;
    bool rising = true;
    if (rise & 0x4000) {
      // While bit 14 survives the tick count the delay goes on; once it clears, the rise starts
      // this call from riseTime, e.g. 4040h minus 65 ticks is 3FFFh.
      const int g = int16_t(uint16_t(rise - ticks));
      if (g & 0x4000) {
        voice.lfoRise = int16_t(g);
        rising = false;
      } else {
        rise = riseTime;
      }
    }
    if (rising) {
      const int g = int16_t(uint16_t(rise - ticks));
      if (g < 1) {
        voice.lfoRise = 0;
        lfo = (h * params[2]) >> 10;
      } else {
        voice.lfoRise = int16_t(g);
        // During the rise the LFO scales by (riseTime - g) / riseTime.
        lfo = riseTime == 0 ? 0 : (int16_t((h * (riseTime - g)) / riseTime) * params[2]) >> 10;
      }
    }
  }
  return int16_t(c + bend + vibrato + lfo);
}

}  // namespace cm64sim::pcm
