/*
 * Implements panel_engine's reads and writes over the one native_engine held as m_engine. Reads
 * copy a few driver voice fields or return pointers into the engine's state arrays, so the panel
 * sees those bytes as the engine holds them. Writes either set engine fields directly, with no
 * engine method called, or forward to the engine method of the same name. Notices come off a
 * 64-entry ring that take_notice consumes. User performance writes land in a scratch record until
 * the engine's performance store has been filled.
 */
#include <algorithm>

#include "synth/mu2000/engine/native_engine.h"
#include "synth/mu2000/panel/panel_engine.h"

namespace zar2000 {

// The ROM counts as loaded only when the driver's rom pointer is non-null.
bool engine_seam::rom_loaded() const { return m_engine.driver.rom != nullptr; }

panel_engine::voice_slot engine_seam::voice(int slot) const {
  const ::xg::native_driver::voice& v = m_engine.driver.slots[slot];
  // Copies the five voice fields the panel reads, in voice_slot's order.
  return {v.sounding, v.released, v.part, v.element_level, v.release_time};
}

// Release times are stamped with the driver's clock.
uint64_t engine_seam::sample_time() const { return m_engine.driver.now; }

const uint8_t* engine_seam::part_record(int part) const { return m_engine.state.parts[part]; }

const uint8_t* engine_seam::part_voice(int part) const { return m_engine.selection[part]; }

const uint8_t* engine_seam::ad_input(int input) const { return m_engine.ad_parts[input]; }

// Any nonzero mode counts as XG.
bool engine_seam::xg_mode() const { return m_engine.state.mode != 0; }

uint8_t engine_seam::bank_map_select() const { return m_engine.state.bank_map_select; }

// XG system effect bytes 02 01 5A (connection, 1 system) and 5B (part).
bool engine_seam::variation_is_system() const { return m_engine.state.effect[0x5A] == 1; }

int engine_seam::variation_part() const { return m_engine.state.effect[0x5B]; }

uint8_t engine_seam::master_transpose() const { return m_engine.state.system[6]; }

bool engine_seam::take_notice(notice& out) {
  // The ring is empty when read equals write. Each call takes the oldest entry and advances read
  // modulo 64, so index 63 is followed by 0.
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
  // Unlike set_part_mute, this stores both masks straight into the engine fields and calls no
  // engine method.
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
  // The bank map select goes into engine state, the same field set_bank_map_select writes.
  m_engine.state.bank_map_select = s.bank_map_select;
}

bool engine_seam::performance_mode() const { return m_engine.performance_mode != 0; }

int32_t engine_seam::performance_change_count() const { return m_engine.performance_change_count; }

const uint8_t* engine_seam::performance_record() const { return m_engine.performance_record; }

int32_t engine_seam::performance_bank() const { return m_engine.performance_bank_selected; }

int32_t engine_seam::performance_number() const { return m_engine.performance_number; }

void engine_seam::set_performance_channel(int channel) { m_engine.set_performance_channel(channel); }

}  // namespace zar2000

namespace zar2000 {

const uint8_t* engine_seam::system_bytes() const { return m_engine.state.system; }

const uint8_t* engine_seam::effect_bytes() const { return m_engine.state.effect; }

const uint8_t* engine_seam::master_eq_bytes() const { return m_engine.state.master_eq; }

// block & 3 keeps the index in 0-3, so block 5 reads insertion 1.
const uint8_t* engine_seam::insertion_bytes(int block) const { return m_engine.state.insertion[block & 3]; }

// Block 2 reads variation and 3 reads insertion; every other block reads extras[block-4] clamped
// to 0-2. So 4, 5 and 6 read 0, 1 and 2, and blocks 0 and 1 also read extras[0].
const uint16_t* engine_seam::fx_values(int block) const {
  if (block == 2) return m_engine.variation.values;
  if (block == 3) return m_engine.insertion.values;
  return m_engine.extras[std::clamp(block - 4, 0, 2)].block.values;
}

const uint8_t* engine_seam::drum_setup(int setup, int note) const {
  // setup & 3 picks one of four setups. Notes are clamped to 13-91 and shifted so note 13 is row
  // 0: note 60 reads row 47, note 5 reads row 0 and note 100 reads row 78.
  return m_engine.state.drum_setups[setup & 3][std::clamp(note, 13, 91) - 13];
}

// The engine keeps no per-kit default table the panel could read, so a
// part that is no drum setup shows the neutral value of each parameter.
int engine_seam::drum_kit_value(int, int, int) const { return 64; }

// The preset number is clamped to 0-4.
const uint8_t* engine_seam::eq_preset(int n) const { return m_engine.eq_presets[std::clamp(n, 0, 4)]; }

uint8_t engine_seam::eq_type() const { return m_engine.eq_type; }

void engine_seam::set_eq_type(uint8_t type) { m_engine.eq_type = type; }

void engine_seam::sysex(const uint8_t* body, int length) { m_engine.panel_sysex(body, length); }

void engine_seam::panel_bytes(uint8_t high, uint8_t mid, uint8_t low, const uint8_t* data, int length) {
  m_engine.panel_bytes(high, mid, low, data, length);
}

void engine_seam::midi(uint8_t byte, int port) { m_engine.midi(byte, port); }

void engine_seam::fx_update(uint32_t delay_frames) { m_engine.fx_update(delay_frames); }

// Chorus parameters 11-16 live at 02 01 30-35.
void engine_seam::set_chorus_word(int number, uint8_t value) {
  // Numbers 11-16 land at bytes 0x30-0x35 (13 goes to 0x32); any other number is ignored.
  if (number >= 11 && number <= 16) m_engine.state.effect[0x30 + number - 11] = value;
}

void engine_seam::set_ad_expression(int input, uint8_t value) {
  // input & 1 picks one of the two AD inputs. Byte 5 is set first and the refresh then lets the
  // engine act on it.
  m_engine.ad_parts[input & 1][5] = value;
  m_engine.ad_refresh();
}

void engine_seam::set_part_voice(int part, uint8_t msb, uint8_t lsb) {
  // part & 63 wraps the index, so part 64 writes part 0.
  m_engine.selection[part & 63][0] = msb;
  m_engine.selection[part & 63][1] = lsb;
}

void engine_seam::set_performance_mode(bool on) { m_engine.performance_mode = on; }

void engine_seam::set_bank_map_select(uint8_t select) { m_engine.state.bank_map_select = select; }

uint8_t* engine_seam::performance_record_for_edit() { return m_engine.performance_record; }

void engine_seam::set_performance_edited(bool edited) { m_engine.performance_edited = edited; }

void engine_seam::set_current_performance(int bank, int number) {
  m_engine.performance_bank_selected = bank;
  m_engine.performance_number = number;
}

// The user store is filled when the engine loads; before that a scratch
// record keeps a write harmless.
uint8_t* engine_seam::user_performance(int number) {
  static_assert(native_engine::kPerformanceBytes == kPerformanceBytes);
  // The number is clamped to the store's range, so negatives use the first record and numbers past
  // the end use the last.
  const size_t at = size_t(std::clamp(number, 0, native_engine::kPerformances - 1)) * kPerformanceBytes;
  // A store shorter than the end of the wanted record yields the scratch record.
  if (m_engine.performance_bank.size() < at + kPerformanceBytes) return m_scratch;
  return m_engine.performance_bank.data() + at;
}

bool engine_seam::has_edit_copy() const { return m_engine.compare_held != 0; }

int32_t engine_seam::edit_copy_bank() const { return m_engine.compare_bank; }

int32_t engine_seam::edit_copy_number() const { return m_engine.compare_number; }

void engine_seam::restore_edit_copy() {
  // Copies the compare record back into the current one and restores its bank and number.
  // compare_held is left as it was, so has_edit_copy keeps its answer.
  std::copy(std::begin(m_engine.performance_compare), std::end(m_engine.performance_compare),
            m_engine.performance_record);
  m_engine.performance_bank_selected = m_engine.compare_bank;
  m_engine.performance_number = m_engine.compare_number;
}

void engine_seam::recall_performance(int bank, int number) { m_engine.recall_performance(bank, number); }

void engine_seam::apply_performance() { m_engine.apply_performance(); }

void engine_seam::set_performance_volume(int volume) { m_engine.set_performance_volume(volume); }

void engine_seam::set_performance_pan(int pan) { m_engine.set_performance_pan(pan); }

void engine_seam::set_performance_part_silence(int mask) { m_engine.set_performance_part_silence(mask); }

void engine_seam::move_eg_grid(int quarter_steps) { m_engine.move_eg_grid(quarter_steps); }

int engine_seam::performance_part_offset(int group, int address) const {
  return m_engine.performance_part_offset(group, address);
}

bool engine_seam::performance_switch() const { return m_engine.performance_switch != 0; }

void engine_seam::set_performance_switch(bool on) { m_engine.performance_switch = on; }

void engine_seam::mark_effect_restart() {
  // Sets every restart flag to 1.
  std::fill(std::begin(m_engine.fx_restart), std::end(m_engine.fx_restart), uint8_t(1));
}

void engine_seam::set_performance_hold(int32_t frames) { m_engine.performance_hold = frames; }

// Increments the count that performance_change_count reports.
void engine_seam::count_performance_change() { ++m_engine.performance_change_count; }

}  // namespace zar2000
