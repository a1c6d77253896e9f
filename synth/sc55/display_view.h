// The SC-55's panel in the host's synth panel. The user-interface thread
// asks for a display snapshot by raising a flag; the synth thread, at the
// end of a render, builds one and publishes it through a triple buffer, so
// neither side waits or locks. The view then runs the message timing over
// the snapshot's display events and fills the panel picture: the part line,
// texts and dot pictures received by system exclusive, and sixteen level
// meters that jump up at once and fall one step per 40 ms.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/triple_buffer.h"
#include "synth/sc55/display_presentation.h"
#include "synth/sc55/display_snapshot.h"
#include "synth/synth_lcd_frame.h"

namespace sc55 {

class DisplayView {
 public:
  // Synth thread: whether the view asked for a snapshot since the last
  // one; the request is taken.
  bool takeRequest();
  // Synth thread: hands a snapshot to the view.
  void publish(const DisplaySnapshot& snapshot);

  // User-interface thread: asks for the next snapshot and fills the frame
  // from the newest one (unlit before the first, and for a halted engine).
  void fill(synth_lcd::Frame& frame, unsigned long milliseconds);

  const DisplayPresentation& presentation() const { return m_presentation; }

 private:
  // Shared by the two threads.
  std::atomic<uint32_t> m_stateWanted{0};
  platform::TripleBuffer<DisplaySnapshot> m_states;
  std::atomic<uint32_t> m_published{0};

  // The user-interface thread's own.
  DisplaySnapshot m_state;
  DisplayPresentation m_presentation;
  std::array<double, 16> m_meterLevels{};
  unsigned long m_meterMs = 0;
};

}  // namespace sc55
