/*
 * Builds the machine's 24-bit address space from one word array split into areas and a table of
 * 2048 pages of 8 KB, each with a kind that routes its accesses. Pages with a direct offset are
 * read straight from the array; the rest go through a switch on the kind, and device pages through
 * their IoDevice. The fetch and write tables given to the CPU core are derived from pages_, so
 * refresh_fetch_page must follow every page change. Sprite and PCG writes stamp sprite_stamp; PCG
 * writes also queue 64-byte dirty blocks, which clean_dirty hands out and clears.
 */
#include "machine/bus.h"

#include <bit>

#include "platform/m68k/m68k.h"

namespace x68k {

// Palette and PCG keep the 68000 byte sequence in a 16-bit array; that reads
// as a byte-swapped word only on a little-endian host.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32_t kSpriteFirst = 0xEB0000;
constexpr uint32_t kPcgFirst = 0xEB8000;
constexpr uint32_t kCgFirst = 0xF00000;
constexpr uint32_t kIplFirst = 0xFE0000;

constexpr uint16_t swap16(uint16_t v) { return uint16_t((v << 8) | (v >> 8)); }

}  // namespace

Bus::Bus() {
  // The areas sit back to back in this order, and every area pointer below is an offset into this
  // one allocation.
  constexpr uint32_t total = kRamBytes + kTvramBytes + kGvramBytes + kPaletteBytes + kSpriteBytes +
                             kPcgBytes + kIplBytes + kCgBytes;
  memory_ = std::make_unique<uint16_t[]>(total / 2);
  uint16_t* p = memory_.get();
  ram_ = p;
  p += kRamBytes / 2;
  tvram_ = p;
  p += kTvramBytes / 2;
  gvram_ = p;
  p += kGvramBytes / 2;
  palette_ = p;
  p += kPaletteBytes / 2;
  sprite_ = p;
  p += kSpriteBytes / 2;
  pcg_ = p;
  p += kPcgBytes / 2;
  ipl_ = p;
  p += kIplBytes / 2;
  cg_ = p;
  video_ = x68k_video_memory{tvram_, gvram_, pcg_, sprite_, palette_};

  // Pages that match none of the ranges stay Open until map or set_ram_mb changes them. For
  // example, page 0x75C starts at 0xEB8000 and becomes Pcg; RAM pages reach only ram_bytes_, which
  // is 2 MB at this point.
  for (unsigned page = 0; page < kPages; ++page) {
    const uint32_t a = page << kPageShift;
    Kind k = Kind::Open;
    if (a < ram_bytes_) k = Kind::Ram;
    else if (a >= kSpriteFirst && a < kPcgFirst) k = Kind::Sprite;
    else if (a >= kPcgFirst && a < kPcgFirst + kPcgBytes) k = Kind::Pcg;
    else if (a >= kCgFirst && a < kCgFirst + kCgBytes) k = Kind::CgRom;
    else if (a >= kIplFirst) k = Kind::IplRom;
    // set_direct has to run before refresh_fetch_page, because the fetch tables are built from the
    // word_offset it sets.
    pages_[page] = Page{k, nullptr, 0, false, 0};
    set_direct(pages_[page]);
    refresh_fetch_page(page);
  }
}

void Bus::refresh_fetch_page(unsigned page) {
  const Page& p = pages_[page];
  // For a sprite page at 0xEB0000, word_offset is (sprite_ - memory_) - 0x58000, so adding
  // 0xEB0000 / 2 lands on sprite_[0].
  const int64_t first_word = int64_t(p.word_offset) + int64_t((page << kPageShift) >> 1);
  fetch_words_[page] = p.direct ? memory_.get() + first_word : nullptr;
  // Only RAM stores plainly: sprite RAM and PCG writes stamp the picture.
  write_words_[page] = p.kind == Kind::Ram ? memory_.get() + first_word : nullptr;
}

void Bus::set_direct(Page& page) {
  // The offset may be negative, so it is int32; the whole array of about 14 MB is about 7M words
  // and fits.
  const auto words_to = [this](const uint16_t* area, uint32_t first) {
    return int32_t(area - memory_.get()) - int32_t(first >> 1);
  };
  page.direct = true;
  switch (page.kind) {
    case Kind::Ram: page.word_offset = words_to(ram_, 0); break;
    case Kind::Sprite: page.word_offset = words_to(sprite_, kSpriteFirst); break;
    case Kind::CgRom: page.word_offset = words_to(cg_, kCgFirst); break;
    case Kind::IplRom: page.word_offset = words_to(ipl_, kIplFirst); break;
    default: page.direct = false; break;
  }
}

// Only pages below 12 MB that are Open or Ram change kind, so devices mapped there keep their
// mapping. With mb = 4, ram_bytes_ is 0x400000 and pages 0 to 511 become Ram.
void Bus::set_ram_mb(int mb) {
  ram_bytes_ = uint32_t(mb) << 20;
  for (unsigned page = 0; page < (kRamBytes >> kPageShift); ++page) {
    Page& p = pages_[page];
    if (p.kind != Kind::Open && p.kind != Kind::Ram) continue;
    p.kind = (page << kPageShift) < ram_bytes_ ? Kind::Ram : Kind::Open;
    set_direct(p);
    refresh_fetch_page(page);
  }
}

void Bus::map(unsigned first, unsigned last, IoDevice* device) {
  // Page numbers are masked to 11 bits; if last falls on an earlier page than first, the p1 >= p0
  // test leaves the loop empty.
  const unsigned p0 = (first >> kPageShift) & (kPages - 1);
  const unsigned p1 = (last >> kPageShift) & (kPages - 1);
  for (unsigned page = p0; page <= p1 && p1 >= p0; ++page) {
    // The base is masked to 24 bits, so the device gets the word index (a - base) >> 1 counted
    // from `first`.
    pages_[page] = Page{Kind::Device, device, first & 0xFFFFFF, false, 0};
    refresh_fetch_page(page);
  }
}

uint16_t Bus::read_word_other(const Page& p, unsigned address, uint16_t lanes) {
  const uint32_t a = address & 0xFFFFFE;
  switch (p.kind) {
    case Kind::Ram: return ram_[a >> 1];
    case Kind::Sprite: return sprite_[(a - kSpriteFirst) >> 1];
    // PCG words are kept in the 68000 byte order, so they are swapped back into the CPU's word.
    case Kind::Pcg: return swap16(pcg_[(a - kPcgFirst) >> 1]);
    case Kind::CgRom: return cg_[(a - kCgFirst) >> 1];
    case Kind::IplRom: return ipl_[(a - kIplFirst) >> 1];
    case Kind::Device: return p.device->read((a - p.base) >> 1, lanes);
    case Kind::Open: break;
  }
  return 0xFFFF;
}

void Bus::write_word(unsigned address, uint16_t value, uint16_t lanes) {
  const Page& p = pages_[(address >> kPageShift) & (kPages - 1)];
  const uint32_t a = address & 0xFFFFFE;
  switch (p.kind) {
    case Kind::Ram: {
      uint16_t& w = ram_[a >> 1];
      // Only the given lanes change; a 0xFF00 write keeps the odd byte already there.
      w = uint16_t((w & ~lanes) | (value & lanes));
      return;
    }
    case Kind::Sprite: {
      uint16_t& w = sprite_[(a - kSpriteFirst) >> 1];
      w = uint16_t((w & ~lanes) | (value & lanes));
      sprite_stamp = video_version;
      return;
    }
    case Kind::Pcg: {
      // The lanes are swapped along with the value so that the mask covers the same bytes in
      // stored order.
      const uint16_t v = swap16(value), m = swap16(lanes);
      uint16_t& w = pcg_[(a - kPcgFirst) >> 1];
      w = uint16_t((w & ~m) | (v & m));
      // Each 64-byte block is one dirty bit; a write at 0xEB8040 marks kPcgBlock0 + 1.
      mark_dirty(kPcgBlock0 + ((a - kPcgFirst) >> 6));
      sprite_stamp = video_version;
      return;
    }
    case Kind::Device: p.device->write((a - p.base) >> 1, value, lanes); return;
    case Kind::Open:
    case Kind::CgRom:
    case Kind::IplRom: return;
  }
}

uint8_t Bus::read8(unsigned address) {
  // An odd address is the low lane of its word, and an even address is the high lane.
  if (address & 1) return uint8_t(read_word(address, 0x00FF));
  return uint8_t(read_word(address, 0xFF00) >> 8);
}

uint32_t Bus::read32(unsigned address) {
  // Two word accesses, high word first; the second wraps at the top of the
  // 24-bit space.
  const uint32_t hi = read_word(address, 0xFFFF);
  return (hi << 16) | read_word((address & 0xFFFFFE) + 2, 0xFFFF);
}

void Bus::write8(unsigned address, uint8_t value) {
  if (address & 1) write_word(address, value, 0x00FF);
  else write_word(address, uint16_t(value << 8), 0xFF00);
}

void Bus::write32(unsigned address, uint32_t value) {
  write_word(address, uint16_t(value >> 16), 0xFFFF);
  // The second word's address can reach 0x1000000, and write_word masks it back to the bottom of
  // the space.
  write_word((address & 0xFFFFFE) + 2, uint16_t(value), 0xFFFF);
}

void Bus::clean_dirty(void (*consumer)(const void* data, unsigned bytes)) {
  // When the whole video is dirty, the three areas go out whole and the block list is skipped, but
  // its bits are still cleared below.
  if (whole_video_dirty) {
    consumer(tvram_, kTvramBytes);
    consumer(gvram_, kGvramBytes);
    consumer(pcg_, kPcgBytes);
  } else {
    for (unsigned i = 0; i < dirty_count_; ++i) {
      const unsigned n = dirty_list_[i];
      // Block n covers 32 words, which is 64 bytes, at 32 * n within its own area.
      const uint16_t* block = n < kGraphicBlock0 ? tvram_ + 32 * n
                              : n < kPcgBlock0   ? gvram_ + 32 * (n - kGraphicBlock0)
                                                 : pcg_ + 32 * (n - kPcgBlock0);
      consumer(block, 64);
    }
  }
  // Only the bits on the list are cleared, which keeps the bitmap and the list in step for
  // mark_dirty.
  for (unsigned i = 0; i < dirty_count_; ++i) {
    const unsigned n = dirty_list_[i];
    dirty_bits_[n >> 6] &= ~(uint64_t{1} << (n & 63));
  }
  dirty_count_ = 0;
  whole_video_dirty = false;
}

Bus* bus() {
  static Bus instance;
  return &instance;
}

namespace {
// The CPU reaches the bus on every access; this spares the check of the
// function-local static each time. Nothing runs the CPU before main.
Bus* const g_cpu_bus = bus();
}  // namespace

}  // namespace x68k

// The CPU core's memory callbacks.
extern "C" {

// The byte, word and long accesses map one to one onto the bus methods, with values cut down to
// the access width.
unsigned int m68k_read_memory_8(unsigned int address) { return x68k::g_cpu_bus->read8(address); }
unsigned int m68k_read_memory_16(unsigned int address) { return x68k::g_cpu_bus->read_word(address, 0xFFFF); }
unsigned int m68k_read_memory_32(unsigned int address) { return x68k::g_cpu_bus->read32(address); }
void m68k_write_memory_8(unsigned int address, unsigned int value) { x68k::g_cpu_bus->write8(address, uint8_t(value)); }
void m68k_write_memory_16(unsigned int address, unsigned int value) { x68k::g_cpu_bus->write16(address, uint16_t(value)); }
void m68k_write_memory_32(unsigned int address, unsigned int value) { x68k::g_cpu_bus->write32(address, value); }

}  // extern "C"
