/*
 * Builds the effect-type menus from the program ROM's name table and publishes them once per
 * process through an atomic pointer. table_looks_right checks the image size, that the three
 * groups' first names match, that the first MSB/LSB pair is zero and that the marker byte holds
 * 0x40. build copies every 10-byte name into its own NUL-terminated 11-byte slot, then fills each
 * group's list with name pointers into that store and the group's MSB/LSB pairs. set_fx_type_rom
 * installs the first successful build with a compare-exchange, and fx_name searches whatever is
 * installed, falling back to a hex label.
 */
#include "synth/mu2000/engine/fx_type_menus.h"

#include <cstdio>
#include <memory>

namespace xg {

namespace {

constexpr uint32_t kTypePairs = 0x2AEA33;  // MSB, LSB of every type, reverb then chorus then variation
constexpr uint32_t kChorusPairs = 0x2AEA59;
constexpr uint32_t kVariationPairs = 0x2AEA83;
constexpr uint32_t kMarker = 0x2AEB6D;  // holds 0x40
constexpr uint32_t kNames = 0x2AEB6F;   // 10-byte names in the order of the pairs
constexpr int kNameBytes = 10;
// The first name of each group is the same ("no effect") in every table.
constexpr uint32_t kGroupFirstNames[3] = {kNames, kNames + 190, kNames + 400};
// The image must be larger than this before any table byte is read.
constexpr size_t kShortestImage = 2814362;  // the name table ends one byte past this

bool table_looks_right(const std::vector<uint8_t>& rom) {
  if (rom.size() <= kShortestImage) return false;
  for (uint32_t first : kGroupFirstNames) {
    for (int i = 0; i < kNameBytes; ++i) {
      // Each group's first name must equal the reverb group's first name.
      if (rom[first + i] != rom[kGroupFirstNames[0] + i]) return false;
    }
  }
  return rom[kTypePairs] == 0 && rom[kTypePairs + 1] == 0 && rom[kMarker] == 0x40;
}

std::unique_ptr<fx_detail::menus> build(const std::vector<uint8_t>& rom) {
  auto built = std::make_unique<fx_detail::menus>();
  // Every name gets 11 zeroed bytes, so after trimming, the bytes that follow already end the
  // string.
  built->names.assign(size_t(fx_detail::menus::kNames) * (kNameBytes + 1), 0);
  for (int i = 0; i < fx_detail::menus::kNames; ++i) {
    const uint8_t* name = &rom[kNames + kNameBytes * i];
    int length = kNameBytes;
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == 0)) --length;
    for (int c = 0; c < length; ++c) built->names[size_t(i) * (kNameBytes + 1) + c] = char(name[c]);
  }
  struct Group {
    std::vector<fx_type>& list;
    uint32_t pairs;
    int count;
    int first_name;
  };
  // The groups take consecutive name ranges: reverb 0-18, chorus 19-39 and variation 40-157,
  // matching kGroupFirstNames at 10 bytes a name.
  const Group groups[] = {
      {built->reverb, kTypePairs, fx_detail::menus::kReverbTypes, 0},
      {built->chorus, kChorusPairs, fx_detail::menus::kChorusTypes, fx_detail::menus::kReverbTypes},
      {built->variation, kVariationPairs, fx_detail::menus::kVariationTypes,
       fx_detail::menus::kReverbTypes + fx_detail::menus::kChorusTypes},
  };
  for (const Group& group : groups) {
    group.list.reserve(size_t(group.count));
    for (int u = 0; u < group.count; ++u) {
      const char* name = &built->names[size_t(group.first_name + u) * (kNameBytes + 1)];
      // The name pointers point into built->names, which is not resized after this, so they stay
      // valid as long as the menus object does.
      group.list.push_back({name, rom[group.pairs + 2 * u], rom[group.pairs + 2 * u + 1]});
    }
  }
  return built;
}

}  // namespace

namespace fx_detail {

std::atomic<const menus*>& installed() {
  static std::atomic<const menus*> held{nullptr};
  return held;
}

// Before any install, the empty lists send every fx_name lookup to its hex fallback.
const menus& current() {
  static const menus empty;
  const menus* held = installed().load(std::memory_order_acquire);
  return held ? *held : empty;
}

}  // namespace fx_detail

std::string fx_name(int type) {
  const fx_detail::menus& m = fx_detail::current();
  // For example, type 513 gives MSB 4 and LSB 1, shown as "TYPE 04-01" if no list has that pair.
  const int msb = (type >> 7) & 0xFF, lsb = type & 0x7F;
  // Variation is searched first, so a pair also listed under reverb or chorus takes the variation
  // name.
  for (const std::vector<fx_type>* list : {&m.variation, &m.reverb, &m.chorus}) {
    for (const fx_type& entry : *list) {
      if (entry.msb == msb && entry.lsb == lsb) return entry.name;
    }
  }
  char text[16];
  std::snprintf(text, sizeof text, "TYPE %02X-%02X", msb, lsb);
  return text;
}

bool fx_type_rom_looks_right(const std::vector<uint8_t>& program) { return table_looks_right(program); }

bool set_fx_type_rom(const std::vector<uint8_t>& program) {
  // Once menus are installed, this ROM is not checked at all.
  if (fx_detail::installed().load(std::memory_order_acquire)) return true;
  if (!table_looks_right(program)) return false;
  std::unique_ptr<fx_detail::menus> built = build(program);
  const fx_detail::menus* expected = nullptr;
  // The winner's menus live for the rest of the process; a loser's copy is
  // destroyed with `built`.
  if (fx_detail::installed().compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel,
                                                     std::memory_order_acquire)) {
    // Ownership passes to the slot only after the exchange succeeds.
    built.release();
  }
  return true;
}

}  // namespace xg
