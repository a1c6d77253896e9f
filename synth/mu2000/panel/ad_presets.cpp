// The A/D input presets: a preset of the program ROM sets an A/D part's
// level, pan and sends and, for input 1, an effect in the variation block
// or in insertion blocks 3 and 4 fed by the input.
#include <algorithm>

#include "synth/mu2000/panel/native_panel.h"
#include "synth/mu2000/panel/panel_fx.h"

namespace zar2000 {

namespace {

constexpr int kRecordBytes = 80;
// A record byte of 255 means its setting is not sent; pan gets a default instead.
constexpr uint8_t kUnchanged = 255;
// The part value that switches an effect's input off: change_fx shows engine value 127 as off.
constexpr uint8_t kPartOff = 0x7F;
// The input value of A/D input 1, as the variation write's connection bytes use it.
constexpr uint8_t kAdInput1 = 0x40;

// The record of global preset g: eight runs of 80-byte records.
uint32_t record_of(int g) {
  // Global index 45 falls in the second run: 0x1DF5BA + 80 × 1 = 0x1DF60A. Indices 59, 80 and 81
  // each have a record of their own.
  if (g <= 43) return 0x1DE25A + kRecordBytes * uint32_t(g);
  if (g <= 58) return 0x1DF5BA + kRecordBytes * uint32_t(g - 44);
  if (g == 59) return 0x1E073A;
  if (g <= 68) return 0x1DFA6A + kRecordBytes * uint32_t(g - 60);
  if (g <= 79) return 0x1DFD3A + kRecordBytes * uint32_t(g - 69);
  if (g == 80) return 0x1E06EA;
  if (g == 81) return 0x1E00AA;
  return 0x1E00FA + kRecordBytes * uint32_t(g - 82);
}

// Each message starts 0x43 0x10 0x4C and then gets the address and data; the longest call here
// (the variation tail) makes 12 of the 16 bytes.
void send(panel_engine& engine, std::initializer_list<uint8_t> address_and_data) {
  uint8_t message[16] = {0x43, 0x10, 0x4C};
  int length = 3;
  for (uint8_t byte : address_and_data) message[length++] = byte;
  engine.sysex(message, length);
}

}  // namespace

void native_panel::apply_ad_preset(panel_engine& engine, int n) {
  // Only A/D inputs 0 and 1 exist; n 0 is input 1.
  n = std::clamp(n, 0, 1);
  int g = ad_preset[n];
  // The global index is the preset number plus the counts of every bank before the chosen one, so
  // bank 2 preset 3 is 3 + AD_BANK_COUNT[0] + AD_BANK_COUNT[1].
  for (int b = 0; b < std::clamp(ad_bank[n], 0, 8); ++b) g += AD_BANK_COUNT[b];
  const uint32_t at = record_of(g);
  uint8_t record[kRecordBytes];
  const ::xg::voice_rom& rom = engine.voices();
  // Read one byte at a time, so any part of a record past the image's end reads as zeros.
  for (int i = 0; i < kRecordBytes; ++i) record[i] = rom.byte(at + uint64_t(i));

  // The A/D part number, taken as the middle address byte of the part messages below.
  const uint8_t mid = uint8_t(n);
  send(engine, {0x10, mid, 0x0B, record[0]});
  // When the pan is left unchanged, input 1 (n 0) falls back to 1 and input 2 to 127.
  const uint8_t pan = record[2] == kUnchanged ? (n == 0 ? 1 : 127) : record[2];
  send(engine, {0x10, mid, 0x0E, pan});
  send(engine, {0x10, mid, 0x13, record[3]});
  send(engine, {0x10, mid, 0x12, record[4]});
  // Only input 1 (n 0) can carry an effect.
  if (n == 1) return;
  // Record byte 20 picks the routing: 1 uses the variation and switches insertions 3 and 4 off; 3
  // uses both insertions; 2 uses insertion 4 only; any other value switches all three off.
  switch (record[20]) {
    case 1:
      write_ad_variation(engine, record);
      send(engine, {0x03, 0x02, 0x0C, kPartOff});
      send(engine, {0x03, 0x03, 0x0C, kPartOff});
      break;
    case 3:
      send(engine, {0x02, 0x01, 0x5B, kPartOff});
      write_ad_insertion(engine, record, 2, AD_THIRD_INSERTION);
      write_ad_insertion(engine, record, 3, AD_FOURTH_INSERTION);
      break;
    case 2:
      send(engine, {0x02, 0x01, 0x5B, kPartOff});
      send(engine, {0x03, 0x02, 0x0C, kPartOff});
      write_ad_insertion(engine, record, 3, AD_FOURTH_INSERTION);
      break;
    default:
      send(engine, {0x02, 0x01, 0x5B, kPartOff});
      send(engine, {0x03, 0x02, 0x0C, kPartOff});
      send(engine, {0x03, 0x03, 0x0C, kPartOff});
      break;
  }
}

void native_panel::write_ad_variation(panel_engine& engine, const uint8_t* record) {
  // The variation type, MSB then LSB.
  send(engine, {0x02, 0x01, 0x40, record[5], record[6]});
  for (int k = 0; k < 5; ++k) {
    // Parameter k goes to address 0x42 + 2k as a two-byte value with its high byte 0, so k 2 is
    // written at 0x46.
    if (record[7 + k] != kUnchanged) send(engine, {0x02, 0x01, uint8_t(0x42 + 2 * k), 0x00, record[7 + k]});
  }
  // Return, centre pan, no sends to reverb and chorus, insertion
  // connection, fed by A/D input 1.
  send(engine, {0x02, 0x01, 0x56, 0x40, 0x40, 0x00, 0x00, 0x00, kAdInput1});
}

void native_panel::write_ad_insertion(panel_engine& engine, const uint8_t* record, uint8_t block,
                                      const ad_insertion_record& where) {
  // The record holds the type and parameters of each insertion block at the offsets that `where`
  // gives, counted from byte 12.
  const uint8_t* type = record + 12 + where.type;
  const uint8_t* p = record + 12 + where.parameters;
  send(engine, {0x03, block, 0x00, type[0], type[1]});
  const panel_fx::type_table table = panel_fx::find(panel_fx::table_id::variation, type[0] << 7 | type[1]);
  // Every parameter takes the width of the type's first table row; a type that is not in the table
  // sends one byte for each parameter.
  const bool two_bytes = table.count > 0 && table.params[0].two_bytes;
  for (int k = 0; k < 10; ++k) {
    if (p[2 * k + 1] == kUnchanged) continue;
    if (two_bytes) {
      // The 16-bit big-endian pair is split into two 7-bit bytes: hi 1, lo 0x90 (400) is sent as 3
      // and 0x10, since 3 × 128 + 16 = 400.
      send(engine, {0x03, block, uint8_t(0x30 + 2 * k), uint8_t(((p[2 * k] << 1) & 0x7F) | (p[2 * k + 1] >> 7)),
                    uint8_t(p[2 * k + 1] & 0x7F)});
    } else {
      send(engine, {0x03, block, uint8_t(0x02 + k), p[2 * k + 1]});
    }
  }
  for (int k = 0; k < 5; ++k) {
    // Record bytes 21-25 after the parameters go to addresses 0x21-0x25.
    if (p[21 + k] != kUnchanged) send(engine, {0x03, block, uint8_t(0x21 + k), p[21 + k]});
  }
  // The insertion's input comes from A/D input 1.
  send(engine, {0x03, block, 0x0C, kAdInput1});
}

}  // namespace zar2000
