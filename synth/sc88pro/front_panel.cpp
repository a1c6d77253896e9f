#include "synth/sc88pro/front_panel.h"

#include <algorithm>
#include <cstring>

namespace gs88 {

void FrontPanel::postMessage(Message message, uint64_t time) {
  PanelMessage m{};
  m.kind = 1;
  m.message = uint8_t(message);
  m.time = time;
  m_messages.write(&m, 1);  // a full ring drops the newest
}

void FrontPanel::postDisplayDataSet(uint32_t address, const uint8_t* data, int length, uint64_t time) {
  PanelMessage m{};
  m.kind = 0;
  m.address = address;
  const int n = std::clamp(length, 0, PanelMessage::kPayload);
  if (n > 0) std::memcpy(m.payload, data, size_t(n));
  m.length = uint16_t(n);
  m.time = time;
  m_messages.write(&m, 1);
}

bool FrontPanel::takeEdit(PanelEdit& out) { return m_edits.read(&out, 1) == 1; }

bool FrontPanel::postEdit(const PanelEdit& edit) {
  if (m_edits.write(&edit, 1) != 1) return false;
  ++m_editsPosted;
  return true;
}

bool FrontPanel::takeMessage(PanelMessage& out) { return m_messages.read(&out, 1) == 1; }

// Run by the engine's constructor, before any other thread sees the panel:
// what the power-on effect settling posted is not shown.
void FrontPanel::powerOn() {
  PanelMessage dropped;
  while (m_messages.read(&dropped, 1) == 1) {
  }
  m_powerOnActive = true;
}

}  // namespace gs88
