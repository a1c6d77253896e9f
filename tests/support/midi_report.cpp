/*
 * Packs and unpacks report messages. encode frames the tag between F0 and the id at the front and
 * F7 at the end, and splits each data byte into two nibbles. decode checks that frame and rejoins
 * the nibble pairs. The reports overloads reduce a captured message list to the decodable reports,
 * optionally keeping a single tag.
 */
#include "tests/support/midi_report.h"

#include "machine/core_api.h"

namespace midi_report {

uint32_t Report::u32() const {
  if (data.size() != 4) return 0;
  return uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
}

void enable_midi_reports() {
  // Offers device 1 as bit 1 of the device mask, then selects it.
  x68k_set_midi_devices(1u << 1);
  x68k_set_midi_device(1);
}

std::vector<uint8_t> encode(uint8_t tag, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> message = {0xF0, kId, uint8_t(tag & 0x7F)};
  for (uint8_t b : data) {
    message.push_back(b >> 4);
    message.push_back(b & 0x0F);
  }
  message.push_back(0xF7);
  return message;
}

std::optional<Report> decode(const std::vector<uint8_t>& message) {
  const size_t n = message.size();
  if (n < 4 || message[0] != 0xF0 || message[1] != kId || message[n - 1] != 0xF7) return std::nullopt;
  // A tag above 0x7F, or an odd number of payload bytes between the tag and F7, rejects the
  // message. For example, F0 7D 01 0A F7 has one payload byte and fails.
  if (message[2] > 0x7F || (n - 4) % 2 != 0) return std::nullopt;
  Report report;
  report.tag = message[2];
  for (size_t i = 3; i + 1 < n; i += 2) {
    const uint8_t high = message[i], low = message[i + 1];
    if (high > 0x0F || low > 0x0F) return std::nullopt;
    report.data.push_back(uint8_t(high << 4 | low));
  }
  return report;
}

std::vector<Report> reports(const std::vector<std::vector<uint8_t>>& messages) {
  std::vector<Report> out;
  for (const std::vector<uint8_t>& m : messages) {
    if (std::optional<Report> r = decode(m)) out.push_back(std::move(*r));
  }
  return out;
}

std::vector<Report> reports(const std::vector<std::vector<uint8_t>>& messages, uint8_t tag) {
  std::vector<Report> out;
  for (Report& r : reports(messages)) {
    if (r.tag == tag) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace midi_report
