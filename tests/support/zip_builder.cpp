/*
 * Writes ZIP archives byte by byte, little-endian. First come the members, each a local header,
 * name, extra field and data. Then comes one central directory entry per member, and last the
 * end-of-central-directory record. Each member's checksum, sizes and method are worked out once in
 * the first pass and reused in the second, so both headers agree. The offset of every header is
 * kept in Archive, so a test can overwrite fields afterwards with put16 and put32, which throw
 * past the end.
 */
#include "tests/support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace zip_builder {

namespace {

void add16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void add32(std::vector<uint8_t>& out, uint32_t v) {
  add16(out, v & 0xFFFF);
  add16(out, v >> 16);
}
void add_bytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

}  // namespace

void Archive::put16(uint64_t at, uint16_t value) {
  bytes.at(at) = uint8_t(value);
  bytes.at(at + 1) = uint8_t(value >> 8);
}

void Archive::put32(uint64_t at, uint32_t value) {
  put16(at, uint16_t(value));
  put16(at + 2, uint16_t(value >> 16));
}

// Window bits of -15 give raw deflate with no zlib header, at level 9. The buffer is deflateBound
// plus slack, so one Z_FINISH call must finish the stream; anything else throws.
std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 16);
  uint8_t none = 0;
  // An empty vector's data() may be null, so a one-byte dummy stands in with avail_in 0.
  z.next_in = data.empty() ? &none : const_cast<uint8_t*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Each byte is bits 16 to 23 of the next state of a linear congruential generator started from the
// seed.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return out;
}

Archive build(const std::vector<Member>& members, const std::string& comment) {
  Archive a;
  struct Written {
    uint32_t crc, packed, unpacked;
    uint16_t method;
  };
  std::vector<Written> written;
  for (const Member& m : members) {
    // The checksum and unpacked size come from the unpacked data unless the member overrides them;
    // the packed size is always the real length written.
    const std::vector<uint8_t> packed = m.deflated ? deflate_raw(m.data) : m.data;
    Written w;
    w.crc = m.crc.value_or(uint32_t(::crc32(0, m.data.data(), uInt(m.data.size()))));
    w.packed = uint32_t(packed.size());
    w.unpacked = m.unpacked_size.value_or(uint32_t(m.data.size()));
    // Method 8 is deflate and 0 is stored.
    w.method = m.deflated ? 8 : 0;
    written.push_back(w);

    // The offset of the local header's signature, which the central entry repeats.
    a.local_at.push_back(a.bytes.size());
    add32(a.bytes, 0x04034B50);
    add16(a.bytes, 20);        // version needed
    add16(a.bytes, 0);         // flags
    add16(a.bytes, w.method);
    add32(a.bytes, 0);         // time and date
    add32(a.bytes, w.crc);
    add32(a.bytes, w.packed);
    add32(a.bytes, w.unpacked);
    add16(a.bytes, uint32_t(m.name.size()));
    add16(a.bytes, uint32_t(m.extra.size()));
    add_bytes(a.bytes, m.name.data(), m.name.size());
    add_bytes(a.bytes, m.extra.data(), m.extra.size());
    add_bytes(a.bytes, packed.data(), packed.size());
  }
  // The directory starts right after the last member's data.
  const uint64_t directory_at = a.bytes.size();
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    const Written& w = written[i];
    a.central_at.push_back(a.bytes.size());
    add32(a.bytes, 0x02014B50);
    add16(a.bytes, 20);  // version made by
    add16(a.bytes, 20);  // version needed
    add16(a.bytes, 0);
    add16(a.bytes, w.method);
    add32(a.bytes, 0);
    add32(a.bytes, w.crc);
    add32(a.bytes, w.packed);
    add32(a.bytes, w.unpacked);
    add16(a.bytes, uint32_t(m.name.size()));
    add16(a.bytes, uint32_t(m.extra.size()));
    add16(a.bytes, 0);  // comment length
    add16(a.bytes, 0);  // disk
    add16(a.bytes, 0);  // internal attributes
    add32(a.bytes, 0);  // external attributes
    add32(a.bytes, uint32_t(a.local_at[i]));
    add_bytes(a.bytes, m.name.data(), m.name.size());
    add_bytes(a.bytes, m.extra.data(), m.extra.size());
  }
  const uint64_t directory_size = a.bytes.size() - directory_at;
  // The end record: two zero disk numbers, the entry count for this disk and in total, the
  // directory's size and offset, then the comment with its length.
  a.end_at = a.bytes.size();
  add32(a.bytes, 0x06054B50);
  add16(a.bytes, 0);
  add16(a.bytes, 0);
  add16(a.bytes, uint32_t(members.size()));
  add16(a.bytes, uint32_t(members.size()));
  add32(a.bytes, uint32_t(directory_size));
  add32(a.bytes, uint32_t(directory_at));
  add16(a.bytes, uint32_t(comment.size()));
  add_bytes(a.bytes, comment.data(), comment.size());
  return a;
}

}  // namespace zip_builder
