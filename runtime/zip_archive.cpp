/*
 * Unpacks a ZIP archive held in memory into named members. It finds the end record by scanning
 * back from the archive's end, then walks the central directory entry by entry. For each entry it
 * follows the local header to the data, copies or inflates it, and checks it against a
 * table-driven CRC-32. Members keep only their base name, and dot files, folders and __MACOSX
 * entries are skipped. The total unpacked size is held to a budget, and an allocation failure is
 * reported as the archive being too large.
 */
#include "runtime/zip_archive.h"

#include <zlib.h>

#include <array>
#include <new>

#include "platform/byte_order.h"

namespace kernel_update {

namespace {

std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    // Reflected CRC-32 table: each entry is byte i stepped through eight shifts with the reversed
    // polynomial 0xEDB88320, the form ZIP uses.
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    table[i] = r;
  }
  return table;
}

}  // namespace

uint32_t crc32(uint32_t crc, const void* data, size_t length) {
  // Built on first use; the initialisation of a function-local static is
  // thread-safe, so concurrent imports share it.
  static const std::array<uint32_t, 256> table = make_table();
  const auto* p = static_cast<const uint8_t*>(data);
  // Inverting before and after lets a previous result be passed back as crc to continue the same
  // checksum; starting from 0 gives the plain ZIP CRC.
  uint32_t r = ~crc;
  for (size_t i = 0; i < length; ++i) r = table[(r ^ p[i]) & 0xFF] ^ (r >> 8);
  return ~r;
}

}  // namespace kernel_update

namespace mac {

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kCentralSize = 46;
constexpr uint64_t kLocalSize = 30;
constexpr uint64_t kMaxCommentBytes = 65535;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

using byte_order::load_le16;
using byte_order::load_le32;

// Raw deflate data (no zlib header) inflated in one call into exactly `size`
// bytes; anything short of a clean end of stream at that size is damage.
bool inflate_raw(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t size) {
  z_stream z{};
  // Window bits of -15 select raw deflate with a 32 KB window, since ZIP member data carries no
  // zlib header.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  // zlib refuses a null output pointer even for an empty member.
  uint8_t spare = 0;
  z.next_in = const_cast<uint8_t*>(in);
  z.avail_in = in_size;
  z.next_out = size ? out : &spare;
  z.avail_out = size;
  const int status = inflate(&z, Z_FINISH);
  // Z_STREAM_END alone would accept a stream that ends before the declared size, so total_out is
  // also compared; output longer than size cannot fit into avail_out at all.
  const bool ok = status == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return ok;
}

bool fail(std::string* error, const char* text) {
  *error = text;
  return false;
}

constexpr const char* kTooLarge = "The ZIP archive is too large to unpack in memory.";

bool read_members(std::span<const uint8_t> archive, uint64_t budget_bytes, std::vector<ZipMember>* members,
                  std::string* error) {
  const uint8_t* base = archive.data();
  const uint64_t size = archive.size();
  constexpr const char* kDamaged = "The ZIP archive is damaged.";
  if (size < kEndSize) return fail(error, kDamaged);

  // The end record begins within the last 22 + 65535 bytes: its comment is at
  // most 65535 bytes long.
  const uint64_t lowest = size > kEndSize + kMaxCommentBytes ? size - kEndSize - kMaxCommentBytes : 0;
  uint64_t end = size - kEndSize;
  // The scan stops at lowest, so it makes at most 65536 reads before giving up.
  while (load_le32(base + end) != kEndSignature) {
    if (end == lowest) return fail(error, kDamaged);
    --end;
  }
  // The end record holds the total entry count at offset 10, the directory size at 12 and the
  // directory's start offset at 16.
  const uint64_t entries = load_le16(base + end + 10);
  const uint64_t directory_size = load_le32(base + end + 12);
  uint64_t at = load_le32(base + end + 16);
  // The whole directory must end before the end record; both values are 32-bit, so the 64-bit sum
  // cannot wrap.
  if (at + directory_size > end) return fail(error, kDamaged);
  // An empty archive succeeds, with the member list left as read_zip cleared it.
  if (entries == 0) return true;

  uint64_t budget_used = 0;
  std::vector<ZipMember> found;
  for (uint64_t i = 0; i < entries; ++i) {
    if (at + kCentralSize > end || load_le32(base + at) != kCentralSignature) return fail(error, kDamaged);
    const uint8_t* entry = base + at;
    const uint16_t method = load_le16(entry + 10);
    const uint32_t crc = load_le32(entry + 16);
    const uint32_t packed_size = load_le32(entry + 20);
    const uint32_t unpacked_size = load_le32(entry + 24);
    const uint64_t name_length = load_le16(entry + 28);
    const uint64_t extra_length = load_le16(entry + 30);
    const uint64_t comment_length = load_le16(entry + 32);
    // Offset 42 of a central entry holds the offset of its local header.
    const uint64_t local = load_le32(entry + 42);
    // The name, extra field and comment must lie inside the directory too.
    const uint64_t next = at + kCentralSize + name_length + extra_length + comment_length;
    if (next > end) return fail(error, kDamaged);
    const std::string full_name(reinterpret_cast<const char*>(entry + kCentralSize), name_length);
    at = next;

    const size_t slash = full_name.rfind('/');
    // Only the text after the last slash is kept, so "roms/a/b.bin" becomes "b.bin", and a folder
    // entry "roms/" gives an empty name, which is skipped.
    std::string name = slash == std::string::npos ? full_name : full_name.substr(slash + 1);
    // Skipped entries are neither checked further nor charged to the budget.
    if (name.empty() || name[0] == '.' || full_name.find("__MACOSX/") != std::string::npos) continue;
    // The member lands in the module folder under this name: a NUL would cut
    // it short into some other name.
    if (name.find('\0') != std::string::npos) return fail(error, kDamaged);

    // A size of 0xFFFFFFFF means the real size sits in a ZIP64 extra field, which is not read
    // here.
    if (packed_size == kZip64Marker || unpacked_size == kZip64Marker)
      return fail(error, "The ZIP archive uses the ZIP64 format, which is not supported.");
    if (local + kLocalSize > size || load_le32(base + local) != kLocalSignature) return fail(error, kDamaged);
    // The data starts after the local header's own name and extra field, whose lengths (at offsets
    // 26 and 28) may differ from the central entry's.
    const uint64_t data_at = local + kLocalSize + load_le16(base + local + 26) + load_le16(base + local + 28);
    if (data_at + packed_size > size) return fail(error, kDamaged);
    if (method != 0 && method != 8)
      return fail(error, "The ZIP archive uses a compression method that is not supported.");
    // A stored member is copied byte for byte, so its packed and unpacked sizes must agree.
    if (method == 0 && packed_size != unpacked_size) return fail(error, kDamaged);

    // The declared size is charged before anything is allocated; up to 65535 sizes below 4 GiB
    // cannot overflow 64 bits.
    budget_used += unpacked_size;
    if (budget_used > budget_bytes) return fail(error, kTooLarge);
    ZipMember member;
    member.name = std::move(name);
    member.data.resize(unpacked_size);
    if (method == 8) {
      if (!inflate_raw(base + data_at, packed_size, member.data.data(), unpacked_size)) return fail(error, kDamaged);
    } else if (unpacked_size) {
      std::copy(base + data_at, base + data_at + unpacked_size, member.data.begin());
    }
    if (kernel_update::crc32(0, member.data.data(), member.data.size()) != crc)
      return fail(error, "A file in the ZIP archive does not match its checksum.");
    found.push_back(std::move(member));
  }
  *members = std::move(found);
  return true;
}

}  // namespace

bool read_zip(std::span<const uint8_t> archive, uint64_t budget_bytes, std::vector<ZipMember>* members,
              std::string* error) {
  // The list is cleared first, so every failure path returns it empty.
  members->clear();
  try {
    return read_members(archive, budget_bytes, members, error);
  } catch (const std::bad_alloc&) {
    members->clear();
    return fail(error, kTooLarge);
  }
}

}  // namespace mac
