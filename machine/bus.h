// The X68000's 24-bit address space: one flat memory array for RAM, the video
// memories and the system ROMs, a page table of 8 KB pages, and the devices
// mapped on it. Every access the CPU makes comes through here.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/core_api.h"

namespace x68k {

// A memory-mapped device. The word index is (address - first mapped address)
// / 2; lanes are 0xFFFF for a word, 0xFF00 for the even (high) byte, 0x00FF
// for the odd (low) byte. A read returns the whole word and the bus picks the
// byte; a write changes only the lanes given.
class IoDevice {
 public:
  virtual uint16_t read(unsigned index, uint16_t lanes) = 0;
  virtual void write(unsigned index, uint16_t value, uint16_t lanes) = 0;

 protected:
  // Devices live inside the machine and are never deleted through this type.
  ~IoDevice() = default;
};

// The peer of a DMAC channel.
class DmaDevice {
 public:
  // The next byte (0-255), or -1 while the device has none ready.
  virtual int dma_read() = 0;
  // True when the device took the byte.
  virtual bool dma_write(uint8_t byte) = 0;

 protected:
  ~DmaDevice() = default;
};

// A window that reads 0xFF00 | value everywhere and ignores writes.
class FixedIo final : public IoDevice {
 public:
  explicit FixedIo(uint8_t value = 0xFF) : value_(value) {}
  uint16_t read(unsigned, uint16_t) override { return uint16_t(0xFF00 | value_); }
  void write(unsigned, uint16_t, uint16_t) override {}

 private:
  uint8_t value_;
};

class Bus {
 public:
  static constexpr unsigned kPages = 2048;
  static constexpr unsigned kPageShift = 13;

  // Sizes of the areas in the memory array, in bytes.
  static constexpr uint32_t kRamBytes = 12u << 20;
  static constexpr uint32_t kTvramBytes = 512u << 10;
  static constexpr uint32_t kGvramBytes = 512u << 10;
  static constexpr uint32_t kPaletteBytes = 1024;
  static constexpr uint32_t kSpriteBytes = 32u << 10;
  static constexpr uint32_t kPcgBytes = 32u << 10;
  static constexpr uint32_t kIplBytes = 128u << 10;
  static constexpr uint32_t kCgBytes = 768u << 10;

  // Dirty tracking: one bit per 64-byte block of text VRAM, graphic VRAM and
  // PCG, in that order.
  static constexpr unsigned kTextBlocks = 8192;
  static constexpr unsigned kGraphicBlock0 = 8192;
  static constexpr unsigned kPcgBlock0 = 16384;
  static constexpr unsigned kDirtyBlocks = 16896;

  enum class Kind : uint8_t { Open, Ram, Sprite, Pcg, CgRom, IplRom, Device };

  Bus();

  void set_ram_mb(int mb);
  uint32_t ram_bytes() const { return ram_bytes_; }
  // Pages first >> 13 through last >> 13 go to the device, with word index 0
  // at `first`.
  void map(unsigned first, unsigned last, IoDevice* device);
  // Per page, its first word where reads have no side effect (the direct
  // pages), else null: the CPU core's instruction fetch pages.
  const unsigned short* const* fetch_pages() const { return fetch_words_; }
  // Per page, its first word where a write is a plain store that nothing
  // watches (main RAM), else null: the CPU core's operand write pages. The
  // fetch pages serve its operand reads.
  unsigned short* const* write_pages() const { return write_words_; }
  Kind kind(unsigned address) const { return pages_[(address >> kPageShift) & (kPages - 1)].kind; }
  IoDevice* device(unsigned address) const { return pages_[(address >> kPageShift) & (kPages - 1)].device; }

  // Plain memory (RAM, ROMs, sprite RAM), by far the most common target, is
  // served here; the rest out of line.
  uint16_t read_word(unsigned address, uint16_t lanes) {
    const Page& p = pages_[(address >> kPageShift) & (kPages - 1)];
    if (p.direct) return memory_[size_t(p.word_offset + int32_t((address & 0xFFFFFE) >> 1))];
    return read_word_other(p, address, lanes);
  }
  void write_word(unsigned address, uint16_t value, uint16_t lanes);
  uint8_t read8(unsigned address);
  uint16_t read16(unsigned address) { return read_word(address, 0xFFFF); }
  uint32_t read32(unsigned address);
  void write8(unsigned address, uint8_t value);
  void write16(unsigned address, uint16_t value) { write_word(address, value, 0xFFFF); }
  void write32(unsigned address, uint32_t value);

  // Hands every changed video block to the consumer and clears the tracking.
  void clean_dirty(void (*consumer)(const void* data, unsigned bytes));
  void mark_dirty(unsigned block) {
    uint64_t& word = dirty_bits_[block >> 6];
    const uint64_t bit = uint64_t{1} << (block & 63);
    if (!(word & bit)) {
      word |= bit;
      dirty_list_[dirty_count_++] = uint16_t(block);
    }
  }
  unsigned dirty_count() const { return dirty_count_; }

  // The memory areas, as native 16-bit words (palette and PCG hold the 68000
  // byte sequence).
  uint16_t* ram() { return ram_; }
  uint16_t* tvram() { return tvram_; }
  uint16_t* gvram() { return gvram_; }
  uint16_t* palette() { return palette_; }
  uint16_t* sprite() { return sprite_; }
  uint16_t* pcg() { return pcg_; }
  uint16_t* iplrom() { return ipl_; }
  uint16_t* cgrom() { return cg_; }
  const x68k_video_memory* video() const { return &video_; }

  // Change stamps compared against the video version by the picture code.
  bool whole_video_dirty = true;
  uint64_t video_version = 1;
  uint64_t sprite_stamp = 0;
  uint64_t text_row_stamp[1024] = {};
  uint64_t graphic_row_stamp[512] = {};

 private:
  struct Page {
    Kind kind;
    IoDevice* device;
    uint32_t base;
    // Reads are memory_[word_offset + address / 2] when direct is set.
    bool direct = false;
    int32_t word_offset = 0;
  };

  // Sets the direct read of a page from its kind.
  void set_direct(Page& page);

  uint16_t read_word_other(const Page& p, unsigned address, uint16_t lanes);
  void refresh_fetch_page(unsigned page);

  std::unique_ptr<uint16_t[]> memory_;
  uint16_t* ram_;
  uint16_t* tvram_;
  uint16_t* gvram_;
  uint16_t* palette_;
  uint16_t* sprite_;
  uint16_t* pcg_;
  uint16_t* ipl_;
  uint16_t* cg_;
  x68k_video_memory video_;
  uint32_t ram_bytes_ = 2u << 20;
  Page pages_[kPages];
  // Kept in step with pages_ by refresh_fetch_page.
  const unsigned short* fetch_words_[kPages] = {};
  unsigned short* write_words_[kPages] = {};
  uint64_t dirty_bits_[kDirtyBlocks / 64] = {};
  uint16_t dirty_list_[kDirtyBlocks] = {};
  unsigned dirty_count_ = 0;
};

// The one bus, built on first use.
Bus* bus();

}  // namespace x68k
