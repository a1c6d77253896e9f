// The SC-88Pro's insertion (EFX) effect: the running type's DSP program over
// its coefficient block and delay memory, and the machinery that changes an
// effect while it sounds without clicks. A type change is a fixed sequence
// of fades, waits, teardown, loading and fade-ins; a parameter change runs
// the type's procedures, whose writes reach the coefficients at two timed
// writes per engine frame, a stepped cell passing through every value on
// its way. The engine runs at 32 kHz with a control tick every 256 frames.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/rom_image.h"

namespace gs88 {

struct InsertionEffectProbe;

class InsertionEffect {
 public:
  enum class Stage : int32_t {
    Idle = 0,
    FadeOutOutput = 1,
    WaitAfterFadeOut = 2,
    TearDown = 3,
    WaitAfterTearDown = 4,
    SettleEmpty = 5,
    LoadType = 6,
    CreateProgram = 7,
    WaitAfterCreate = 8,
    RunInitProcedure = 9,
    SetGains = 10,
    FadeInOutput = 11,
    FadeInInput = 12,
    UpdateOutput = 13,
    RunChangedParameters = 14,
  };

  enum MicroWriteKind : uint8_t { TimeOnly = 0, Cell = 1, Scaler = 2, Position = 3 };

  struct MicroWrite {
    uint8_t kind;
    int16_t index;
    uint16_t value;  // a cell takes the low byte, a flag value != 0, a position all 16 bits
    bool timed;      // applying it uses up one write slot
  };

  // The largest stage queues 758 writes and one command at most 256, and the
  // queue is emptied before the next command runs.
  static constexpr size_t kWriteQueueCapacity = 1024;

  // `registry` lists the types a request can select, entry 0 the fallback;
  // the synth passes insertionTypes(). Both must outlive the effect.
  InsertionEffect(const RomImage& rom, InsertionRegistry registry);
  InsertionEffect(const InsertionEffect&) = delete;
  InsertionEffect& operator=(const InsertionEffect&) = delete;

  void requestType(int msb, int lsb);
  bool setParameter(int number, int value);
  void gsReset();
  bool hasPendingWork() const;
  void beginPass();
  void controlTick();
  StereoWord processFrame(StereoWord input);
  bool restsInSilence() const;
  int runSilentFrames(int n, StereoWord& output);

  // Inspection aids: the active type's cell (0..255) or position (0..65535)
  // of that exact name, -1 when it has none.
  int cellValue(std::string_view name) const;
  int positionValue(std::string_view name) const;

  Stage stage = Stage::Idle;     // a pass runs while not Idle
  bool partAssigned = false;     // some part uses the effect
  bool idleSkipping = true;      // resting and silent-frame skipping allowed

 private:
  friend struct InsertionEffectProbe;

  void startStage(Stage s);
  void stageFinished();
  bool advanceOneWrite();
  void applyWrite(const MicroWrite& w);
  void append(const MicroWrite& w);
  void writeCell(int cell, int value);
  void writeScaler(int cell, bool flag, bool timed);
  void writePosition(int position, int value);
  void queueFade(const std::array<int16_t, 2>& cells, const std::array<uint8_t, 2>& targets);
  void queueTimeOnly(int n);
  void loadInitialValues();
  void emptyQueue();
  void wipeDelayMemory() { delayMemory.wipe(); }

  // The procedure interpreter.
  void execute(const ProcedureCommand& command);
  void runNextCommand();
  void callProcedure(int index);
  void endCurrentProcedure();
  bool startNextParameterProcedure();
  uint16_t valueOf(const ProcedureValue& value) const;
  int32_t tableEntry(romdir::InsertionTable table, int64_t index) const;
  uint16_t pitchRate(const ProcedureCommand& command) const;
  bool walkSigned(int cell, int target);
  void walkModular(int cell, int target);
  void set16(int highCell, int lowCell, int value);
  void set16Direct(int highCell, int lowCell, int value);
  int32_t& reg(int index) { return procedureRegisters[size_t(index)]; }
  int32_t reg(int index) const { return procedureRegisters[size_t(index)]; }
  int32_t listEntry(int index) const { return activeType->numberLists[size_t(index)]; }

  const RomImage& rom;
  InsertionRegistry registry;
  const InsertionType* activeType;
  InsertionCoefficients coefficients;
  InsertionDelayMemory delayMemory;
  InsertionProgramStorage programStorage;
  InsertionProgramPointer program;  // lives in programStorage
  bool outputOn = false;
  bool resting = false;
  int32_t repeatCount = 0;
  StereoWord lastOutput{};
  int32_t stableFrames = 0;
  int32_t stableMinLeft = 0, stableMinRight = 0, stableMaxLeft = 0, stableMaxRight = 0;
  const InsertionType* requestedType;
  bool typeChangeRequested = false;
  std::array<int32_t, kProcedureRegisters> procedureRegisters{};
  std::array<bool, 20> parameterChanged{};
  int32_t parameterCursor = 0;
  bool directWrites = false;
  int32_t waitTicks = 0;
  std::array<MicroWrite, kWriteQueueCapacity> writeQueue{};
  size_t writeCount = 0;
  uint64_t writeCursor = 0;
  std::array<ProcedureFrame, kMaxCallDepth> callStack{};
  int32_t callDepth = 0;
  double writeRate = 2.0;
  double writeBudget = 0.0;
};

}  // namespace gs88
