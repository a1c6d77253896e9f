// Reverb programs by symbolic execution of the reverb ROM's microprograms,
// and the reverb's load.
#include <algorithm>
#include <cmath>

#include "synth/cm64/la/la_reverb.h"

namespace cm64sim {
namespace lareverb {

void Form::add(const Form& other, double x) {
  for (const auto& term : other.pairs) {
    const uint32_t id = term.first;
    auto found = std::find_if(pairs.begin(), pairs.end(), [id](const auto& p) { return p.first == id; });
    if (found != pairs.end())
      found->second = std::fma(term.second, x, found->second);
    else
      pairs.emplace_back(id, term.second * x);
  }
}

void Form::halve() {
  for (auto& p : pairs) p.second *= 0.5;
}

void Form::negate() {
  for (auto& p : pairs) p.second = -p.second;
}

uint32_t emit(const Form& form, std::vector<LaReverbTerm>& terms) {
  auto sorted = form.pairs;
  std::sort(sorted.begin(), sorted.end());
  uint32_t appended = 0;
  for (const auto& [id, c] : sorted) {
    if (c == 0.0) continue;  // added and taken away again
    terms.push_back({uint8_t(id >> 16), uint16_t(id & 0xFFFF), float(c)});
    ++appended;
  }
  return appended;
}

namespace {

Form single(uint32_t kind, uint32_t index) { return Form{{{termId(kind, index), 1.0}}}; }

}  // namespace

LaReverbProgram walk(std::span<const uint8_t> rom, int mode, int level, int time) {
  const size_t base = 0x4000 + size_t(mode & 3) * 0x1000 + size_t(level & 7) * 0x200 + size_t((time >> 2) & 1) * 0x100;
  // The time's two low bits pick which of four add-enable bits counts.
  const uint32_t mask = 1u << (time & 3);
  LaReverbProgram program;
  // At most 64 addresses are touched: a search of the lists serves as the
  // address-to-tap and address-to-node tables (the latest write wins).
  auto nodeOf = [&](uint16_t address) -> int32_t {
    for (size_t n = program.nodes.size(); n-- > 0;)
      if (program.nodes[n].address == address) return int32_t(n);
    return -1;
  };
  auto tapOf = [&](uint16_t address) -> int32_t {
    for (size_t t = 0; t < program.taps.size(); ++t)
      if (program.taps[t] == address) return int32_t(t);
    return -1;
  };
  Form r, a, right, left;
  for (int p = 0; p < 64; ++p) {
    const uint8_t* b = rom.data() + base + 4 * size_t(p);
    const uint16_t address = uint16_t((b[2] & 0x3F) << 8 | b[0]);
    if (p == 47) right = a;
    if (p == 56) left = a;
    Form t = r;
    t.halve();
    if (b[1] & 2) {
      if (!(b[1] & 4)) {
        if (const int32_t node = nodeOf(address); node >= 0) {
          t = single(kNode, uint32_t(node));
        } else {
          int32_t tap = tapOf(address);
          if (tap < 0) {
            tap = int32_t(program.taps.size());
            program.taps.push_back(address);
          }
          t = single(kTap, uint32_t(tap));
        }
      }
    } else {
      // Steps 0-31 take the right input, steps 32-63 the left.
      const Form written = (b[1] & 1) ? single(p < 32 ? kRightInput : kLeftInput, 0) : a;
      const uint32_t first = uint32_t(program.terms.size());
      const uint32_t count = emit(written, program.terms);
      const uint32_t number = uint32_t(program.nodes.size());
      program.nodes.push_back({address, first, count});
      if (!(b[1] & 4)) t = single(kNode, number);
    }
    if (!(b[1] & 0x10)) a.pairs.clear();
    if (mask & (((b[1] >> 4) & 0x0E) | (b[2] >> 7))) a.add(r, 1.0);
    if (b[1] & 8) a.negate();
    r = std::move(t);
    if (!(b[3] & 0x10)) a.pairs.clear();
    if (mask & (((b[3] >> 4) & 0x0E) | ((b[2] >> 6) & 1))) a.add(r, 1.0);
    if (b[3] & 8) a.negate();
    r.halve();
  }
  program.rightFirst = uint32_t(program.terms.size());
  program.rightCount = emit(right, program.terms);
  program.leftFirst = uint32_t(program.terms.size());
  program.leftCount = emit(left, program.terms);
  return program;
}

}  // namespace lareverb

std::optional<std::array<LaReverbProgram, 256>> deriveReverbPrograms(std::span<const uint8_t> rom) {
  if (rom.size() != 32768) return std::nullopt;
  std::optional<std::array<LaReverbProgram, 256>> programs(std::in_place);
  for (int d = 0; d < 256; ++d) {
    (*programs)[size_t(d)] = lareverb::walk(rom, d >> 6, (d >> 3) & 7, d & 7);
    if ((*programs)[size_t(d)].nodes.empty()) return std::nullopt;
  }
  return programs;
}

bool LaReverb::load(std::span<const uint8_t> rom) {
  auto programs = deriveReverbPrograms(rom);
  if (!programs) return false;
  LaReverb built;
  for (const LaReverbProgram& p : *programs) {
    built.maxTaps = std::max<uint64_t>(built.maxTaps, p.taps.size());
    built.maxNodes = std::max<uint64_t>(built.maxNodes, p.nodes.size());
  }
  built.plans.resize(256);
  for (size_t i = 0; i < 256; ++i)
    if (!built.compile((*programs)[i], built.plans[i])) return false;
  plans = std::move(built.plans);
  maxTaps = built.maxTaps;
  maxNodes = built.maxNodes;
  scratch.assign((maxTaps + maxNodes) * 32 + 160, 0.0f);
  // The zero buffer holds -0: a single loop run in the pair form adds it to
  // its value, and only -0 leaves every value, signed zeros included, as it is.
  std::fill_n(scratch.begin() + zeroSlot(), 32, -0.0f);
  restart();
  return true;
}

void LaReverb::restart() {
  std::fill(delay.begin(), delay.end(), 0.0f);
  position = 0;
  quiet = 1;
  quietRun = 0x8000;
  selector = 29;  // mode 0, level 3, time 5
}

}  // namespace cm64sim
