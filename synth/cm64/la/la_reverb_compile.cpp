// The reverb plan compiler. Feedback shorter than a block makes a tap's
// samples inside the block depend on values computed in the same block: the
// compiler orders the nodes so every value is ready before it is used,
// forwards short-delay values from node buffers into tap buffers, and turns
// the only cycles it accepts (one-sample loops of one or two nodes) into
// per-sample chains run four at a time. It also orders the delay writes so
// that writing whole blocks leaves the memory as writing sample by sample
// would.
#include <algorithm>

#include "synth/cm64/la/la_reverb.h"

namespace cm64sim {

namespace {

constexpr uint32_t kFullTurn = 0x4000;
constexpr uint32_t kShortest = 31;  // the longest lag still inside a block

// Tarjan's strongly connected components; components complete after the
// ones they depend on.
struct Components {
  const std::vector<std::vector<uint32_t>>& deps;
  std::vector<int32_t> index, low, comp;
  std::vector<uint8_t> onStack;
  std::vector<uint32_t> stack;
  std::vector<std::vector<uint32_t>> members;
  int32_t next = 0;

  explicit Components(const std::vector<std::vector<uint32_t>>& d)
      : deps(d), index(d.size(), -1), low(d.size(), 0), comp(d.size(), -1), onStack(d.size(), 0) {
    for (uint32_t n = 0; n < d.size(); ++n)
      if (index[n] < 0) visit(n);
  }

  void visit(uint32_t n) {
    index[n] = low[n] = next++;
    stack.push_back(n);
    onStack[n] = 1;
    for (uint32_t m : deps[n]) {
      if (index[m] < 0) {
        visit(m);
        low[n] = std::min(low[n], low[m]);
      } else if (onStack[m]) {
        low[n] = std::min(low[n], index[m]);
      }
    }
    if (low[n] != index[n]) return;
    std::vector<uint32_t> group;
    uint32_t m;
    do {
      m = stack.back();
      stack.pop_back();
      onStack[m] = 0;
      comp[m] = int32_t(members.size());
      group.push_back(m);
    } while (m != n);
    std::sort(group.begin(), group.end());
    members.push_back(std::move(group));
  }
};

}  // namespace

bool LaReverb::compile(const LaReverbProgram& program, Plan& plan) const {
  plan = Plan{};
  const size_t taps = program.taps.size();
  const size_t nodes = program.nodes.size();
  if (taps > maxTaps || nodes > maxNodes) return false;

  // 1. Each tap returns what its nearest earlier write left lag samples ago.
  std::vector<uint32_t> lag(taps, kFullTurn);
  std::vector<int32_t> src(taps, -1);
  for (size_t t = 0; t < taps; ++t) {
    for (size_t n = 0; n < nodes; ++n) {
      uint32_t d = uint32_t(program.nodes[n].address - program.taps[t]) & 0x3FFF;
      if (d == 0) d = kFullTurn;  // written after the read: a full turn back
      if (d <= lag[t]) {
        lag[t] = d;
        src[t] = int32_t(n);
      }
    }
  }
  auto isShort = [&](uint32_t t) { return src[t] >= 0 && lag[t] <= kShortest; };
  auto termOf = [&](const LaReverbProgram::Node& node, uint32_t i) { return program.terms[node.firstTerm + i]; };

  // 2. Dependencies inside the block.
  std::vector<std::vector<uint32_t>> deps(nodes);
  for (size_t n = 0; n < nodes; ++n) {
    for (uint32_t i = 0; i < program.nodes[n].termCount; ++i) {
      const LaReverbTerm term = termOf(program.nodes[n], i);
      if (term.kind == lareverb::kTap && isShort(term.index))
        deps[n].push_back(uint32_t(src[term.index]));
      else if (term.kind == lareverb::kNode)
        deps[n].push_back(term.index);
    }
  }

  // 3. Components.
  const Components scc(deps);
  const size_t compCount = scc.members.size();

  auto slotOf = [&](const LaReverbTerm& term) -> uint32_t {
    switch (term.kind) {
      case lareverb::kLeftInput: return 0;
      case lareverb::kRightInput: return 32;
      case lareverb::kTap: return tapSlot(term.index);
      default: return nodeSlot(term.index);
    }
  };

  // 4. Node records and chains.
  std::vector<uint32_t> nodeRecord(nodes, 0);
  std::vector<int32_t> chainOf(compCount, -1);
  std::vector<Chain> chainList;
  for (size_t c = 0; c < compCount; ++c) {
    struct Set {
      uint32_t node;
      LaReverbTerm term;
    };
    std::vector<Set> chainTerms;
    for (uint32_t n : scc.members[c]) {
      const auto& node = program.nodes[n];
      Node record{nodeSlot(n), uint32_t(plan.terms.size()), 0, uint32_t(plan.copies.size()), 0};
      for (uint32_t i = 0; i < node.termCount; ++i) {
        const LaReverbTerm term = termOf(node, i);
        const bool inLoop = (term.kind == lareverb::kTap && isShort(term.index) &&
                             size_t(scc.comp[size_t(src[term.index])]) == c) ||
                            (term.kind == lareverb::kNode && size_t(scc.comp[term.index]) == c);
        if (inLoop) {
          chainTerms.push_back({n, term});
        } else {
          plan.terms.push_back({slotOf(term), term.coefficient});
          ++record.termCount;
        }
      }
      for (uint32_t t = 0; t < taps; ++t) {
        if (isShort(t) && uint32_t(src[t]) == n) {
          plan.copies.push_back({tapSlot(t), lag[t]});
          ++record.copyCount;
        }
      }
      nodeRecord[n] = uint32_t(plan.nodes.size());
      plan.nodes.push_back(record);
    }
    if (chainTerms.empty()) continue;
    const auto& m = scc.members[c];
    auto oneSampleTapOf = [&](const LaReverbTerm& term, uint32_t node) {
      return term.kind == lareverb::kTap && uint32_t(src[term.index]) == node && lag[term.index] == 1;
    };
    if (m.size() == 2 && chainTerms.size() == 2 && chainTerms[0].node == m[0] &&
        oneSampleTapOf(chainTerms[0].term, m[1]) && chainTerms[1].node == m[1] &&
        chainTerms[1].term.kind == lareverb::kNode && chainTerms[1].term.index == m[0]) {
      chainList.push_back({nodeSlot(m[0]), nodeSlot(m[1]), nodeSlot(m[1]), tapSlot(chainTerms[0].term.index),
                           chainTerms[0].term.coefficient, chainTerms[1].term.coefficient});
    } else if (m.size() == 1 && chainTerms.size() == 1 && oneSampleTapOf(chainTerms[0].term, m[0])) {
      chainList.push_back({nodeSlot(m[0]), zeroSlot(), sinkSlot(), tapSlot(chainTerms[0].term.index),
                           chainTerms[0].term.coefficient, 1.0f});
    } else {
      return false;  // a loop the chip's programs are not expected to hold
    }
    chainOf[c] = int32_t(chainList.size() - 1);
  }

  // 5. Execution order in waves.
  std::vector<std::vector<uint32_t>> compDeps(compCount);
  for (size_t c = 0; c < compCount; ++c)
    for (uint32_t n : scc.members[c])
      for (uint32_t d : deps[n])
        if (size_t(scc.comp[d]) != c) compDeps[c].push_back(uint32_t(scc.comp[d]));
  std::vector<uint8_t> done(compCount, 0);
  size_t doneCount = 0;
  while (doneCount < compCount) {
    std::vector<uint32_t> ready;
    for (uint32_t c = 0; c < compCount; ++c) {
      if (done[c]) continue;
      if (std::all_of(compDeps[c].begin(), compDeps[c].end(), [&](uint32_t d) { return done[d] != 0; }))
        ready.push_back(c);
    }
    if (ready.empty()) return false;
    std::vector<uint32_t> plain;
    for (uint32_t c : ready)
      if (chainOf[c] < 0) plain.push_back(c);
    if (!plain.empty()) {
      for (uint32_t c : plain) plan.steps.push_back({0, nodeRecord[scc.members[c][0]]});
      for (uint32_t c : plain) done[c] = 1;
      doneCount += plain.size();
      continue;
    }
    for (size_t g = 0; g < ready.size(); g += 4) {
      Batch batch{};
      batch.firstNode = uint32_t(plan.nodes.size());
      for (size_t i = 0; i < 4; ++i) {
        if (g + i < ready.size()) {
          const uint32_t c = ready[g + i];
          batch.chains[i] = chainList[size_t(chainOf[c])];
          for (uint32_t n : scc.members[c]) plan.nodes.push_back(plan.nodes[nodeRecord[n]]);
          done[c] = 1;
          ++doneCount;
        } else {
          // Padding touches only the spare buffers.
          batch.chains[i] = {dummySlot(), zeroSlot(), sinkSlot(), zeroSlot(), 0.0f, 0.0f};
        }
        batch.hasPairs = batch.hasPairs || batch.chains[i].nodeBIn != zeroSlot();
      }
      batch.nodeCount = uint32_t(plan.nodes.size()) - batch.firstNode;
      plan.steps.push_back({1, uint32_t(plan.batches.size())});
      plan.batches.push_back(batch);
    }
  }

  // 6. Outputs.
  auto output = [&](uint32_t first, uint32_t count, uint32_t& planFirst, uint32_t& planCount) {
    planFirst = uint32_t(plan.terms.size());
    for (uint32_t i = 0; i < count; ++i) {
      const LaReverbTerm& term = program.terms[first + i];
      plan.terms.push_back({slotOf(term), term.coefficient});
    }
    planCount = count;
  };
  output(program.leftFirst, program.leftCount, plan.leftFirst, plan.leftCount);
  output(program.rightFirst, program.rightCount, plan.rightFirst, plan.rightCount);

  // 7. Reads.
  for (size_t t = 0; t < taps; ++t) plan.reads.push_back({tapSlot(t), program.taps[t]});

  // 8. Writes. A node whose address lies 1-31 cells below another's must be
  // written after it: its block covers cells the other wrote earlier in
  // time. At one address the later node in program order wins.
  std::vector<uint8_t> written(nodes, 0);
  for (size_t round = 0; round < nodes; ++round) {
    bool found = false;
    for (uint32_t u = 0; u < nodes && !found; ++u) {
      if (written[u]) continue;
      bool ok = true;
      for (uint32_t v = 0; v < nodes && ok; ++v) {
        if (v == u || written[v]) continue;
        const uint32_t d = uint32_t(program.nodes[v].address - program.nodes[u].address) & 0x3FFF;
        ok = d == 0 ? v > u : d >= 32;
      }
      if (!ok) continue;
      plan.writes.push_back({nodeSlot(u), program.nodes[u].address});
      written[u] = 1;
      found = true;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace cm64sim
