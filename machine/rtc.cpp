#include "machine/rtc.h"

namespace x68k {

namespace {

// The chip counts years from 1980; a host clock before that still gives a
// digit, not a negative remainder.
int years_since_1980(const std::tm& t) {
  const int y = t.tm_year + 1900 - 1980;
  return y < 0 ? 0 : y;
}

}  // namespace

void Rtc::host_clock(std::tm* out) {
  const std::time_t t = std::time(nullptr);
  localtime_r(&t, out);
}

void Rtc::reset() {
  mode_ = 8;
  for (uint8_t& r : bank1_) r = 0;
  // 24-hour display.
  bank1_[10] = 1;
}

uint8_t Rtc::time_nibble(unsigned reg) const {
  std::tm t = {};
  clock_(&t);
  const int years = years_since_1980(t);
  const int month = t.tm_mon + 1;
  switch (reg) {
    case 0: return uint8_t(t.tm_sec % 10);
    case 1: return uint8_t(t.tm_sec / 10);
    case 2: return uint8_t(t.tm_min % 10);
    case 3: return uint8_t(t.tm_min / 10);
    case 4: return uint8_t(t.tm_hour % 10);
    case 5: return uint8_t(t.tm_hour / 10);
    case 6: return uint8_t(t.tm_wday);
    case 7: return uint8_t(t.tm_mday % 10);
    case 8: return uint8_t(t.tm_mday / 10);
    case 9: return uint8_t(month % 10);
    case 10: return uint8_t(month / 10);
    case 11: return uint8_t(years % 10);
    default: return uint8_t((years / 10) & 0xF);
  }
}

// 16 registers repeating every 32 bytes; the upper nibble of every byte
// reads as 1.
uint16_t Rtc::read(unsigned index, uint16_t) {
  const unsigned reg = index & 0xF;
  uint8_t nibble = 0;
  if (reg == kModeRegister) {
    nibble = mode_;
  } else if (reg < kBank1Registers) {
    if (mode_ & 1) {
      // The leap-year counter follows the host's year.
      if (reg == 11) {
        std::tm t = {};
        clock_(&t);
        nibble = uint8_t(years_since_1980(t) % 4);
      } else {
        nibble = bank1_[reg];
      }
    } else {
      nibble = time_nibble(reg);
    }
  }
  return uint16_t(0xFFF0 | (nibble & 0xF));
}

void Rtc::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!(lanes & 0x00FF)) return;
  const unsigned reg = index & 0xF;
  if (reg == kModeRegister) {
    mode_ = uint8_t(value & 0xF);
  } else if (reg < kBank1Registers && (mode_ & 1)) {
    bank1_[reg] = uint8_t(value & 0xF);
  }
  // Bank 0 shows the host's clock, which the guest cannot set.
}

}  // namespace x68k
