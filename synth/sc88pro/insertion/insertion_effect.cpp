/*
 * Runs the insertion effect as a staged state machine: it applies type and parameter changes as
 * timed writes to coefficient cells, scaler flags and delay positions, and it runs the active
 * program once per frame. requestType and setParameter only record what was asked for. beginPass
 * picks the first stage. processFrame then spends its write budget through advanceOneWrite, which
 * drains the write queue, runs procedure commands while callDepth is at least 1, and otherwise
 * calls stageFinished to chain into the next startStage. A type change fades the output out, tears
 * down and settles, then loads the type, creates the program, runs its init procedure and fades
 * back in. processFrame and runSilentFrames track when output has settled so that silent frames
 * can take the cheaper at-rest path.
 */
#include "synth/sc88pro/insertion/insertion_effect.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace gs88 {

namespace {

// Each slot is one timed write, so processFrame spends one unit of writeBudget per slot.
constexpr int kTearDownSlots = 758;
constexpr int kSettleSlots = 384;
// These counts are in controlTick calls, and advanceOneWrite does nothing until waitTicks reaches
// 0.
constexpr int kWaitAfterFadeOutTicks = 3;
constexpr int kWaitAfterTearDownTicks = 9;
constexpr int kWaitAfterCreateTicks = 5;
// stableFrames is capped at this value, and the check in processFrame needs it to be reached.
constexpr int32_t kStableFramesForRest = 4096;
// The delay memory counts as stale once this many frames have passed since its last activity.
constexpr int64_t kStaleMemoryFrames = 65536;
// This is the largest spread allowed between the minimum and maximum output of each channel for
// frames to still count as stable.
constexpr int32_t kStableWindow = 255;
constexpr uint64_t kSilenceMask = 0xFFFFFFC0FFFFFFC0ull;  // the low 6 bits of each channel are below hearing

// Work registers the firmware re-seeds at every teardown.
constexpr std::pair<int, int32_t> kTearDownRegisters[] = {
    {22, 0}, {30, 25}, {31, 71}, {32, 59}, {34, 48}, {35, 76}, {36, 80}, {37, 0},
};

// The registry must hold at least one type, because entry 0 is what an unknown msb/lsb pair falls
// back to.
const InsertionType* findType(InsertionRegistry registry, int msb, int lsb) {
  if (msb == 0x02 && lsb == 0x0C) {  // answered by Rotary Multi
    msb = 0x03;
    lsb = 0x00;
  }
  for (const InsertionType* type : registry)
    if (type->msb == msb && type->lsb == lsb) return type;
  return registry[0];
}

// Drops the low 8 bits of each channel, and is applied only to output that outputOn lets through.
StereoWord shiftOut(StereoWord out) { return StereoWord::pack(out.left() >> 8, out.right() >> 8); }

}  // namespace

// Both types start at entry 0, and requestType then loads that type's defaults and sets
// typeChangeRequested, so the first pass runs the full build.
InsertionEffect::InsertionEffect(const RomImage& romImage, InsertionRegistry types)
    : rom(romImage), registry(types), activeType(types[0]), requestedType(types[0]) {
  requestType(0, 0);
}

// Parameter registers are reset to the requested type's defaults. If a load or procedure stage is
// running, the call stack and queue are dropped and parameterCursor moves to 20, the parameter
// count, so no more parameter procedures start from the old request.
void InsertionEffect::requestType(int msb, int lsb) {
  requestedType = findType(registry, msb, lsb);
  for (size_t k = 0; k < 20; ++k) procedureRegisters[k] = requestedType->parameters[k].defaultValue;
  parameterChanged.fill(false);
  typeChangeRequested = true;
  if (stage == Stage::LoadType || stage == Stage::RunInitProcedure || stage == Stage::RunChangedParameters) {
    callDepth = 0;
    emptyQueue();
    parameterCursor = 20;
  }
}

// number is 1-based: number 1 writes register 0. It is checked against the requested type, not the
// active one, and values outside [minimum, maximum] are rejected.
bool InsertionEffect::setParameter(int number, int value) {
  if (number < 1 || number > 20 || requestedType->locked) return false;
  const InsertionParameterDef& p = requestedType->parameters[size_t(number - 1)];
  if (value < p.minimum || value > p.maximum) return false;
  procedureRegisters[size_t(number - 1)] = value;
  parameterChanged[size_t(number - 1)] = true;
  return true;
}

// Unlike requestType, this always drops queued work and waiting and returns to Idle.
// typeChangeRequested stays set, so the next beginPass rebuilds from a fade-out.
void InsertionEffect::gsReset() {
  requestType(0, 0);
  callDepth = 0;
  emptyQueue();
  waitTicks = 0;
  directWrites = false;
  stage = Stage::Idle;
}

// Work is pending on a type change, on a changed parameter, or when the output state disagrees
// with partAssigned.
bool InsertionEffect::hasPendingWork() const {
  return typeChangeRequested || partAssigned != outputOn ||
         std::any_of(parameterChanged.begin(), parameterChanged.end(), [](bool b) { return b; });
}

// A type change takes the full teardown path; otherwise only the output is updated and changed
// parameters are run.
void InsertionEffect::beginPass() { startStage(typeChangeRequested ? Stage::FadeOutOutput : Stage::UpdateOutput); }

void InsertionEffect::controlTick() {
  if (waitTicks > 0) --waitTicks;
}

// Each case only queues writes or sets state. The next stage starts from stageFinished, once the
// queue is empty, no procedure is running and no wait is pending.
void InsertionEffect::startStage(Stage s) {
  stage = s;
  switch (s) {
    case Stage::Idle:
      break;
    case Stage::FadeOutOutput:
      if (outputOn) queueFade(activeType->outputFadeCells, {0, 0});
      break;
    case Stage::WaitAfterFadeOut:
      waitTicks = kWaitAfterFadeOutTicks;
      break;
    case Stage::TearDown:
      outputOn = false;
      program.reset();
      resting = false;
      wipeDelayMemory();
      queueTimeOnly(kTearDownSlots);
      for (auto [index, value] : kTearDownRegisters) reg(index) = value;
      break;
    case Stage::WaitAfterTearDown:
      waitTicks = kWaitAfterTearDownTicks;
      break;
    case Stage::SettleEmpty:
      queueTimeOnly(kSettleSlots);
      break;
    // While directWrites is on, parameter procedures run during the load write straight into
    // coefficients instead of queueing; CreateProgram turns it off again.
    case Stage::LoadType:
      activeType = requestedType;
      typeChangeRequested = false;
      loadInitialValues();
      parameterChanged.fill(false);
      directWrites = true;
      parameterCursor = 0;
      break;
    case Stage::CreateProgram:
      directWrites = false;
      wipeDelayMemory();
      program.reset();  // the storage holds one program at a time
      program = activeType->createProgram(programStorage);
      resting = false;
      queueTimeOnly(kSettleSlots);
      break;
    case Stage::WaitAfterCreate:
      waitTicks = kWaitAfterCreateTicks;
      break;
    case Stage::RunInitProcedure:
      // The init procedure is skipped when the type has none (-1) or when a newer type was
      // requested during the build.
      if (activeType->initProcedure != -1 && !typeChangeRequested) callProcedure(activeType->initProcedure);
      break;
    case Stage::SetGains:
      for (size_t k = 0; k < 4; ++k) writeCell(activeType->gainCells[k], activeType->gainValues[k]);
      break;
    case Stage::FadeInOutput:
      if (partAssigned) {
        outputOn = true;
        queueFade(activeType->outputFadeCells, activeType->outputFadeTargets);
      }
      break;
    case Stage::FadeInInput:
      queueFade(activeType->inputFadeCells, activeType->inputFadeTargets);
      break;
    // During a fade-out outputOn stays true so the fade can be heard; stageFinished clears it
    // after the queue drains.
    case Stage::UpdateOutput:
      if (partAssigned && !outputOn) {
        outputOn = true;
        queueFade(activeType->outputFadeCells, activeType->outputFadeTargets);
      } else if (!partAssigned && outputOn) {
        queueFade(activeType->outputFadeCells, {0, 0});
      }
      break;
    case Stage::RunChangedParameters:
      parameterCursor = 0;
      break;
  }
}

void InsertionEffect::stageFinished() {
  switch (stage) {
    case Stage::Idle:
      break;
    case Stage::FadeOutOutput: startStage(Stage::WaitAfterFadeOut); break;
    case Stage::WaitAfterFadeOut: startStage(Stage::TearDown); break;
    case Stage::TearDown: startStage(Stage::WaitAfterTearDown); break;
    case Stage::WaitAfterTearDown: startStage(Stage::SettleEmpty); break;
    case Stage::SettleEmpty: startStage(Stage::LoadType); break;
    // Parameter procedures start one at a time until startNextParameterProcedure reports none
    // left.
    case Stage::LoadType:
      if (!startNextParameterProcedure()) startStage(Stage::CreateProgram);
      break;
    case Stage::CreateProgram: startStage(Stage::WaitAfterCreate); break;
    case Stage::WaitAfterCreate: startStage(Stage::RunInitProcedure); break;
    case Stage::RunInitProcedure: startStage(Stage::SetGains); break;
    case Stage::SetGains: startStage(Stage::FadeInOutput); break;
    case Stage::FadeInOutput: startStage(Stage::FadeInInput); break;
    // Parameters marked deferred are flagged as changed, so the next pass runs their procedures
    // against the running program.
    case Stage::FadeInInput:
      if (!typeChangeRequested) {
        for (size_t k = 0; k < 20; ++k)
          if (activeType->parameters[k].deferred != 0) parameterChanged[k] = true;
      }
      startStage(Stage::Idle);
      break;
    case Stage::UpdateOutput:
      if (!partAssigned) outputOn = false;
      startStage(Stage::RunChangedParameters);
      break;
    case Stage::RunChangedParameters:
      if (!startNextParameterProcedure()) startStage(Stage::Idle);
      break;
  }
}

// Returns true as soon as one timed write is applied, and false when waiting or idle. Untimed
// writes, commands and stage changes cost nothing, so the loop continues until a timed write
// appears. Example: an untimed Scaler followed by a timed Cell are both applied in one call.
bool InsertionEffect::advanceOneWrite() {
  if (waitTicks > 0) return false;
  for (;;) {
    if (writeCursor < writeCount) {
      const MicroWrite& w = writeQueue[size_t(writeCursor++)];
      applyWrite(w);
      if (w.timed) return true;
    } else {
      emptyQueue();
      if (callDepth >= 1) {
        runNextCommand();
      } else {
        if (stage == Stage::Idle) return false;
        stageFinished();
      }
    }
    if (waitTicks >= 1) return false;
  }
}

// TimeOnly writes fall to default and only use up time. A cell keeps the low byte as signed, so
// 200 is stored as -56.
void InsertionEffect::applyWrite(const MicroWrite& w) {
  switch (w.kind) {
    case Cell: coefficients.cells[size_t(w.index)] = int8_t(uint8_t(w.value)); break;
    case Scaler: coefficients.scalerFlags[size_t(w.index)] = w.value != 0 ? 1 : 0; break;
    case Position: coefficients.positions[size_t(w.index)] = int16_t(w.value); break;
    default: break;
  }
}

void InsertionEffect::append(const MicroWrite& w) {
  if (writeCount == kWriteQueueCapacity) {
    // No stage and no single command comes near the capacity, so this is a
    // fault in a type's compiled-in data, not something a user can cause.
    std::fprintf(stderr, "insertion effect: write queue overflow in type %02X %02X\n", activeType->msb,
                 activeType->lsb);
    std::abort();
  }
  writeQueue[writeCount++] = w;
}

void InsertionEffect::emptyQueue() {
  writeCount = 0;
  writeCursor = 0;
}

// Queued cell writes are always timed, and only the low byte of value is kept.
void InsertionEffect::writeCell(int cell, int value) {
  if (directWrites) {
    coefficients.cells[size_t(cell)] = int8_t(uint8_t(value));
  } else {
    append({Cell, int16_t(cell), uint16_t(value & 0xFF), true});
  }
}

void InsertionEffect::writeScaler(int cell, bool flag, bool timed) {
  if (directWrites) {
    coefficients.scalerFlags[size_t(cell)] = flag ? 1 : 0;
  } else {
    append({Scaler, int16_t(cell), uint16_t(flag ? 1 : 0), timed});
  }
}

// A queued position write is preceded by 5 time-only slots, so it costs 6 budget units in all.
void InsertionEffect::writePosition(int position, int value) {
  if (directWrites) {
    coefficients.positions[size_t(position)] = int16_t(uint16_t(value));
  } else {
    queueTimeOnly(5);
    append({Position, int16_t(position), uint16_t(value), true});
  }
}

void InsertionEffect::queueTimeOnly(int n) {
  for (int i = 0; i < n; ++i) append({TimeOnly, 0, 0, true});
}

void InsertionEffect::queueFade(const std::array<int16_t, 2>& cells, const std::array<uint8_t, 2>& targets) {
  // The two cells step alternately, one value each, so a fade of both from
  // 0 to 127 takes 254 writes.
  int a = uint8_t(coefficients.cells[size_t(cells[0])]);
  // The fade starts from values already applied, not from writes still queued. Example: fading a
  // from 0 to 2 and b from 0 to 1 writes a=1, b=1, a=2, which is three writes.
  int b = uint8_t(coefficients.cells[size_t(cells[1])]);
  while (a != targets[0] || b != targets[1]) {
    if (a != targets[0]) {
      a += a < targets[0] ? 1 : -1;
      writeCell(cells[0], a);
    }
    if (b != targets[1]) {
      b += b < targets[1] ? 1 : -1;
      writeCell(cells[1], b);
    }
  }
}

// Each cell comes from initialValue or, when initialTable >= 0, from a ROM table entry shifted
// right by initialShift and cut to its low byte. Every cell and position not named by the type
// stays at its default.
void InsertionEffect::loadInitialValues() {
  coefficients = InsertionCoefficients{};
  for (size_t i = 0; i < activeType->cells.size(); ++i) {
    const InsertionCell& cell = activeType->cells[i];
    int8_t value = cell.initialValue;
    if (cell.initialTable >= 0)
      value = int8_t(uint8_t(tableEntry(romdir::InsertionTable(cell.initialTable), cell.initialElement) >>
                             cell.initialShift));
    coefficients.cells[i] = value;
    coefficients.scalerFlags[i] = cell.initialScaler ? 1 : 0;
  }
  for (size_t i = 0; i < activeType->positions.size(); ++i)
    coefficients.positions[i] = activeType->positions[i].initialValue;
}

// writeRate adds credit each frame, so a rate below 1 spreads writes over several frames. When no
// write is possible the credit is zeroed so it cannot pile up during waits.
StereoWord InsertionEffect::processFrame(StereoWord input) {
  repeatCount = 0;
  writeBudget += writeRate;
  while (writeBudget >= 1) {
    if (!advanceOneWrite()) {
      writeBudget = 0;
      break;
    }
    writeBudget -= 1;
  }
  if (!program) return {};

  const StereoWord in{input.bits & kSilenceMask};
  const bool silent = in.bits == 0;
  if (idleSkipping && !resting && stableFrames >= kStableFramesForRest &&
      (delayMemory.nonzeroCount == 0 || delayMemory.frameCounter - delayMemory.lastActivityFrame >= kStaleMemoryFrames) &&
      !program->atRest(delayMemory, in)) {
    // The output has stood still for long without the program reaching
    // rest: rounding residue circulating, or a memory of stale words.
    program->clearRestingState();
    if (delayMemory.nonzeroCount != 0) wipeDelayMemory();
  }

  StereoWord out;
  // There are three modes: no skipping; staying at rest only while the input is silent, without
  // asking atRest again; or asking atRest each frame.
  if (!idleSkipping) {
    resting = false;
    out = program->processFrame(coefficients, delayMemory, in);
  } else if (resting) {
    resting = silent;
    out = resting ? program->processFrameAtRest(coefficients, delayMemory)
                  : program->processFrame(coefficients, delayMemory, in);
  } else {
    resting = program->atRest(delayMemory, in);
    out = resting ? program->processFrameAtRest(coefficients, delayMemory)
                  : program->processFrame(coefficients, delayMemory, in);
  }
  delayMemory.frameCounter += 1;

  // The stable window only widens on silent input while both channels stay within kStableWindow.
  // Any other frame restarts the count at 1 if the input was silent and at 0 if not.
  bool widened = false;
  if (silent && stableFrames >= 1) {
    const int32_t minL = std::min(stableMinLeft, out.left()), maxL = std::max(stableMaxLeft, out.left());
    const int32_t minR = std::min(stableMinRight, out.right()), maxR = std::max(stableMaxRight, out.right());
    if (int64_t(maxL) - minL <= kStableWindow && int64_t(maxR) - minR <= kStableWindow) {
      stableMinLeft = minL;
      stableMaxLeft = maxL;
      stableMinRight = minR;
      stableMaxRight = maxR;
      stableFrames = std::min(stableFrames, kStableFramesForRest - 1) + 1;
      widened = true;
    }
  }
  if (!widened) {
    stableFrames = silent ? 1 : 0;
    stableMinLeft = stableMaxLeft = out.left();
    stableMinRight = stableMaxRight = out.right();
  }
  return outputOn ? shiftOut(out) : StereoWord{};
}

// With no program, silence is always restful; otherwise the program must be resting and the delay
// memory all zero.
bool InsertionEffect::restsInSilence() const {
  return idleSkipping && stage == Stage::Idle && (!program || (resting && delayMemory.nonzeroCount == 0));
}

// Returns how many frames were consumed: up to the first nonzero output, or n. repeatCount is
// reset by processFrame and at the first frame of each call here, and it only matters for type 00
// 00.
int InsertionEffect::runSilentFrames(int n, StereoWord& output) {
  if (writeRate >= 1) writeBudget = 0;
  output = {};
  if (!program) return n;
  const bool thru = activeType->msb == 0 && activeType->lsb == 0;
  if (thru && repeatCount > 3) {
    // Four identical outputs in a row: nothing can change any more.
    delayMemory.frameCounter += n;
    output = lastOutput;
    return lastOutput.bits == 0 ? n : 1;
  }
  for (int i = 0; i < n; ++i) {
    const StereoWord out = program->processFrameAtRest(coefficients, delayMemory);
    delayMemory.frameCounter += 1;
    output = outputOn ? shiftOut(out) : StereoWord{};
    if (thru) {
      repeatCount = i == 0 ? 0 : output == lastOutput ? repeatCount + 1 : 0;
      lastOutput = output;
    }
    if (output.bits != 0) return i + 1;
  }
  return n;
}

// A linear search by name; it returns the cell as 0..255, or -1 when the active type has no cell
// of that name.
int InsertionEffect::cellValue(std::string_view name) const {
  for (size_t i = 0; i < activeType->cells.size(); ++i)
    if (name == activeType->cells[i].name) return uint8_t(coefficients.cells[i]);
  return -1;
}

// Same as cellValue but for positions, which are returned as 0..65535.
int InsertionEffect::positionValue(std::string_view name) const {
  for (size_t i = 0; i < activeType->positions.size(); ++i)
    if (name == activeType->positions[i].name) return uint16_t(coefficients.positions[i]);
  return -1;
}

}  // namespace gs88
