#include <algorithm>

#include "synth/mu2000/engine/native_engine.h"
#include "synth/mu2000/panel/panel_engine.h"

namespace zar2000 {

bool engine_seam::rom_loaded() const { return m_engine.driver.rom != nullptr; }

panel_engine::voice_slot engine_seam::voice(int slot) const {
  const ::xg::native_driver::voice& v = m_engine.driver.slots[slot];
  return {v.sounding, v.released, v.part, v.element_level, v.release_time};
}

// Release times are stamped with the driver's clock.
uint64_t engine_seam::sample_time() const { return m_engine.driver.now; }

const uint8_t* engine_seam::part_record(int part) const { return m_engine.state.parts[part]; }

const uint8_t* engine_seam::part_voice(int part) const { return m_engine.selection[part]; }

const uint8_t* engine_seam::ad_input(int input) const { return m_engine.ad_parts[input]; }

bool engine_seam::xg_mode() const { return m_engine.state.mode != 0; }

uint8_t engine_seam::bank_map_select() const { return m_engine.state.bank_map_select; }

// XG system effect bytes 02 01 5A (connection, 1 system) and 5B (part).
bool engine_seam::variation_is_system() const { return m_engine.state.effect[0x5A] == 1; }

int engine_seam::variation_part() const { return m_engine.state.effect[0x5B]; }

uint8_t engine_seam::master_transpose() const { return m_engine.state.system[6]; }

bool engine_seam::take_notice(notice& out) {
  if (m_engine.notice_read == m_engine.notice_write) return false;
  const native_engine::notice& entry = m_engine.notices[m_engine.notice_read];
  m_engine.notice_read = (m_engine.notice_read + 1) % 64;
  out.kind = entry.kind;
  std::copy(std::begin(entry.data), std::end(entry.data), out.data);
  return true;
}

// Only an XG reset from the panel arms the engine's mute reset, and no key
// reaches the panel here, so the count never moves.
int32_t engine_seam::mute_reset_count() const { return 0; }

void engine_seam::set_part_mute(uint64_t mask, uint8_t ad_bits) { m_engine.set_part_mute(mask, ad_bits); }

void engine_seam::write_mutes(uint64_t mask, uint8_t ad_bits) {
  m_engine.part_mute = mask;
  m_engine.ad_mute = ad_bits;
}

void engine_seam::ad_refresh() { m_engine.ad_refresh(); }

void engine_seam::apply_system(const system_settings& s) {
  m_engine.eq_lock = s.eq_hold;
  m_engine.device_number = s.device_number;
  m_engine.receive_system_on = s.receive_reset;
  m_engine.receive_sysex = s.receive_sysex;
  m_engine.receive_bank_select = s.receive_bank_select;
  m_engine.state.bank_map_select = s.bank_map_select;
}

bool engine_seam::performance_mode() const { return m_engine.performance_mode != 0; }

int32_t engine_seam::performance_change_count() const { return m_engine.performance_change_count; }

const uint8_t* engine_seam::performance_record() const { return m_engine.performance_record; }

int32_t engine_seam::performance_bank() const { return m_engine.performance_bank_selected; }

int32_t engine_seam::performance_number() const { return m_engine.performance_number; }

void engine_seam::set_performance_channel(int channel) { m_engine.set_performance_channel(channel); }

}  // namespace zar2000
