#include "machine/rtc.h"

namespace x68k {

void Rtc::host_clock(std::tm* out) {
  const std::time_t t = std::time(nullptr);
  localtime_r(&t, out);
}

void Rtc::reset() {
  mode_ = 8;
  for (uint8_t& r : bank1_) r = 0;
  bank1_[10] = 1;
}

uint16_t Rtc::read(unsigned, uint16_t) { return 0xFFF0; }

void Rtc::write(unsigned, uint16_t, uint16_t) {}

}  // namespace x68k
