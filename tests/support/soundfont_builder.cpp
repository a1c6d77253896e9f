/*
 * Serialises a Font into a little-endian RIFF "sfbk" byte image, and serves such an image from
 * memory through a read callback. build writes the RIFF header with a zero size, an INFO list, and
 * the "sdta" list around the "smpl" chunk. It then assembles every "pdta" table in its own buffer
 * before appending the "pdta" list. Each list size and the RIFF size are patched in with put32
 * once their contents are known. Every header's absolute offset goes into File::at, which record
 * then uses to find a table's records.
 */
#include "support/soundfont_builder.h"

#include <cmath>
#include <cstring>

namespace soundfont_builder {

namespace {

// Little-endian, low byte first: 0x1234 appends 0x34 then 0x12.
void append16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}
void append32(std::vector<uint8_t>& out, uint32_t value) {
  append16(out, uint16_t(value));
  append16(out, uint16_t(value >> 16));
}
// Copies exactly four bytes, so id must hold at least four characters.
void append_id(std::vector<uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(id[i]));
}
// A fixed 20-byte field, padded with zeros; a name of 20 or more bytes is cut to 20 with no
// terminating zero.
void append_name(std::vector<uint8_t>& out, const std::string& name) {
  for (size_t i = 0; i < 20; ++i) out.push_back(i < name.size() ? uint8_t(name[i]) : 0);
}

// A chunk at the end of `out`: identifier, size, data, pad byte.
void append_chunk(File& file, std::vector<uint8_t>& out, uint64_t base, const char* id,
                  const std::vector<uint8_t>& data) {
  // base is where `out` will start in the file, so the recorded offset is absolute: base plus the
  // bytes already in out.
  file.at[id] = base + out.size();
  append_id(out, id);
  append32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // An odd-sized chunk gets a zero pad byte that its size field does not count, so the next chunk
  // starts on an even offset.
  if (data.size() & 1) out.push_back(0);
}

// Bags and generators of a list of zone lists; `firsts` gets the first bag
// of each owner and the terminal bag index last.
void zones_tables(const std::vector<const std::vector<Zone>*>& owners, std::vector<uint8_t>& bags,
                  std::vector<uint8_t>& generators, std::vector<uint16_t>& firsts) {
  // Both counters run across all owners, so every owner's zones share one bag table and one
  // generator table; each bag is a generator index followed by a zero modulator index.
  uint16_t bag = 0;
  uint16_t generator = 0;
  for (const std::vector<Zone>* zones : owners) {
    firsts.push_back(bag);
    for (const Zone& zone : *zones) {
      append16(bags, generator);
      append16(bags, 0);
      for (const Generator& g : zone) {
        append16(generators, g.op);
        append16(generators, g.amount);
        ++generator;
      }
      ++bag;
    }
  }
  // firsts ends with one extra entry, so owner i's bags run from firsts[i] to firsts[i+1].
  // Example: two owners with one zone each, of 2 and 1 generators, give firsts {0,1,2} and bags
  // (0,0),(2,0),(3,0).
  firsts.push_back(bag);
  append16(bags, generator);  // terminal bag
  append16(bags, 0);
  append32(generators, 0);  // terminal generator
}

}  // namespace

// bytes.at throws std::out_of_range past the end, so a patch can only overwrite bytes and never
// grows the image.
void File::put16(uint64_t offset, uint16_t value) {
  bytes.at(offset) = uint8_t(value);
  bytes.at(offset + 1) = uint8_t(value >> 8);
}

void File::put32(uint64_t offset, uint32_t value) {
  put16(offset, uint16_t(value));
  put16(offset + 2, uint16_t(value >> 16));
}

// Fixed record sizes; the 8 skips the chunk's id and size fields. Example: record("shdr", 2) is
// at["shdr"] + 8 + 92. An unknown table throws from map::at.
uint64_t File::record(const std::string& table, size_t index) const {
  static const std::map<std::string, size_t> sizes = {{"phdr", 38}, {"pbag", 4}, {"pgen", 4}, {"inst", 22},
                                                      {"ibag", 4},  {"igen", 4}, {"shdr", 46}};
  return at.at(table) + 8 + sizes.at(table) * index;
}

File build(const Font& font) {
  File file;
  std::vector<uint8_t>& out = file.bytes;
  append_id(out, "RIFF");
  // Patched last with the total length minus the 8 bytes of "RIFF" and this field.
  append32(out, 0);  // set at the end
  append_id(out, "sfbk");
  file.at["RIFF"] = 0;

  // INFO list with the version, as real files carry; the reader skips it.
  std::vector<uint8_t> info;
  append_id(info, "INFO");
  append_id(info, "ifil");
  append32(info, 4);
  append16(info, 2);
  append16(info, 1);
  // The list size counts the "INFO" form type and the 12-byte ifil chunk: 16.
  append_id(out, "LIST");
  append32(out, uint32_t(info.size()));
  out.insert(out.end(), info.begin(), info.end());

  std::vector<uint8_t> smpl;
  for (int16_t v : font.data) append16(smpl, uint16_t(v));
  // This records the LIST header, not the "sdta" form type that follows it.
  file.at["sdta"] = out.size();
  append_id(out, "LIST");
  const size_t sdta_size_at = out.size();
  append32(out, 0);
  append_id(out, "sdta");
  std::vector<uint8_t> sdta;
  // out.size() is where sdta will be appended, so the "smpl" offset comes out absolute.
  append_chunk(file, sdta, out.size(), "smpl", smpl);
  out.insert(out.end(), sdta.begin(), sdta.end());
  // 4 for the "sdta" form type plus the chunk with its pad byte.
  file.put32(sdta_size_at, uint32_t(4 + sdta.size()));

  std::vector<const std::vector<Zone>*> preset_zones;
  for (const Preset& p : font.presets) preset_zones.push_back(&p.zones);
  std::vector<const std::vector<Zone>*> instrument_zones;
  for (const Instrument& i : font.instruments) instrument_zones.push_back(&i.zones);
  std::vector<uint8_t> pbag, pgen, ibag, igen, phdr, inst, shdr;
  std::vector<uint16_t> preset_firsts, instrument_firsts;
  zones_tables(preset_zones, pbag, pgen, preset_firsts);
  zones_tables(instrument_zones, ibag, igen, instrument_firsts);
  // `<=` adds the terminal "EOP" record with zero program and bank; preset_firsts has one more
  // entry than there are presets, so index i stays valid. The three zero longs bring the record to
  // 38 bytes.
  for (size_t i = 0; i <= font.presets.size(); ++i) {
    const bool terminal = i == font.presets.size();
    append_name(phdr, terminal ? "EOP" : "Preset " + std::to_string(i));
    append16(phdr, terminal ? 0 : font.presets[i].program);
    append16(phdr, terminal ? 0 : font.presets[i].bank);
    append16(phdr, preset_firsts[i]);
    append32(phdr, 0);
    append32(phdr, 0);
    append32(phdr, 0);
  }
  // Name plus first bag index: 22 bytes, the last being the terminal "EOI".
  for (size_t i = 0; i <= font.instruments.size(); ++i) {
    append_name(inst, i == font.instruments.size() ? "EOI" : "Instrument " + std::to_string(i));
    append16(inst, instrument_firsts[i]);
  }
  // The extra iteration writes an all-zero "EOS" terminal; the fields add up to 46 bytes,
  // including a zero 16-bit field before the type.
  for (size_t i = 0; i <= font.samples.size(); ++i) {
    const Sample s = i < font.samples.size() ? font.samples[i] : Sample{0, 0, 0, 0, 0, 0, 0, 0};
    append_name(shdr, i == font.samples.size() ? "EOS" : "Sample " + std::to_string(i));
    append32(shdr, s.start);
    append32(shdr, s.end);
    append32(shdr, s.loop_start);
    append32(shdr, s.loop_end);
    append32(shdr, s.rate);
    shdr.push_back(s.pitch);
    shdr.push_back(uint8_t(s.correction));
    append16(shdr, 0);
    append16(shdr, s.type);
  }

  file.at["pdta"] = out.size();
  append_id(out, "LIST");
  const size_t pdta_size_at = out.size();
  append32(out, 0);
  append_id(out, "pdta");
  std::vector<uint8_t> pdta;
  // Offset just after the "pdta" form type; each chunk's recorded offset is base plus its position
  // in pdta.
  const uint64_t base = out.size();
  append_chunk(file, pdta, base, "phdr", phdr);
  append_chunk(file, pdta, base, "pbag", pbag);
  // Each modulator list holds only one 10-byte record of zeros.
  std::vector<uint8_t> no_modulators(10, 0);
  append_chunk(file, pdta, base, "pmod", no_modulators);
  append_chunk(file, pdta, base, "pgen", pgen);
  append_chunk(file, pdta, base, "inst", inst);
  append_chunk(file, pdta, base, "ibag", ibag);
  append_chunk(file, pdta, base, "imod", no_modulators);
  append_chunk(file, pdta, base, "igen", igen);
  append_chunk(file, pdta, base, "shdr", shdr);
  out.insert(out.end(), pdta.begin(), pdta.end());
  file.put32(pdta_size_at, uint32_t(4 + pdta.size()));
  file.put32(4, uint32_t(out.size() - 8));
  return file;
}

// Example with length 128: data is 8 zeros, 128 sine values of period 64 and peak 8000, then 46
// zeros, 182 in all; the sample spans 8 to 136 and loops from 72 to 136.
Font one_sample_font(uint16_t bank, uint16_t program, uint32_t length, bool loop) {
  Font font;
  // Leading and trailing guard samples, as real files have between samples.
  font.data.assign(8, 0);
  for (uint32_t i = 0; i < length; ++i) {
    font.data.push_back(int16_t(std::lround(8000 * std::sin(6.283185307179586 * double(i) / 64.0))));
  }
  font.data.resize(font.data.size() + 46, 0);
  Sample s;
  s.start = 8;
  s.end = 8 + length;
  s.loop_start = 8 + length / 2;
  s.loop_end = 8 + length;
  font.samples.push_back(s);
  // With loop set, the looping generator goes first, so the sample generator stays last in the
  // zone.
  Zone zone = {key_range(0, 127), sample(0)};
  if (loop) zone.insert(zone.begin(), looping());
  font.instruments.push_back({{zone}});
  font.presets.push_back({program, bank, {{instrument(0)}}});
  return font;
}

sc55::SoundFont::Source Memory::source() { return {this, &Memory::read}; }

// The first test stays in range without overflow by comparing length with the bytes left. The
// second fails any read overlapping fail_from up to (not including) fail_to; with the defaults at
// the maximum, no read fails. reads counts every call, while bytes_read counts only reads that
// succeed.
bool Memory::read(void* user, uint64_t offset, void* destination, size_t length) {
  Memory& m = *static_cast<Memory*>(user);
  ++m.reads;
  if (offset > m.bytes.size() || length > m.bytes.size() - offset) return false;
  if (offset + length > m.fail_from && offset < m.fail_to) return false;
  std::memcpy(destination, m.bytes.data() + offset, length);
  m.bytes_read += length;
  return true;
}

}  // namespace soundfont_builder
