// The host side of the test ROMs' reporting channel: a ROM sends reports as
// system-exclusive messages through the MIDI board (tools/testrom/
// midi_report.h), the test host captures every MIDI message, and these
// functions pick the reports out and decode them.
//
// Wire form: F0 7D <tag> <data as nibbles, high nibble first> F7.
//
// The machine passes MIDI on only while a device is selected; a test calls
// enable_midi_reports() after booting (the machine fixture clears the
// selection at every boot).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace midi_report {

constexpr uint8_t kId = 0x7D;
constexpr size_t kMaxBytes = 2046;

struct Report {
  uint8_t tag = 0;
  std::vector<uint8_t> data;

  // The data as text, and as a big-endian 32-bit value (0 when it is not
  // exactly 4 bytes).
  std::string text() const { return std::string(data.begin(), data.end()); }
  uint32_t u32() const;
};

// Selects MIDI device 1 and offers it, so messages reach the host slot.
void enable_midi_reports();

// The message as the ROM helper would send it.
std::vector<uint8_t> encode(uint8_t tag, const std::vector<uint8_t>& data);
// A report, or nothing when the message is not a well-formed report (another
// message, a foreign exclusive, an odd or out-of-range nibble).
std::optional<Report> decode(const std::vector<uint8_t>& message);
// Every report among the messages, in order.
std::vector<Report> reports(const std::vector<std::vector<uint8_t>>& messages);
// Those with the given tag.
std::vector<Report> reports(const std::vector<std::vector<uint8_t>>& messages, uint8_t tag);

}  // namespace midi_report
