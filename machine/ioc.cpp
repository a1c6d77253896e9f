#include "machine/ioc.h"

namespace x68k {

namespace {

// Status bits: the pending inputs in the high nibble, the program's enables
// in the low one.
constexpr uint8_t kFdcPending = 0x80;
constexpr uint8_t kFddPending = 0x40;
constexpr uint8_t kHddPending = 0x10;
constexpr uint8_t kHddEnable = 0x08;
constexpr uint8_t kFdcEnable = 0x04;
constexpr uint8_t kFddEnable = 0x02;

constexpr int kSpuriousVector = 24;

}  // namespace

void Ioc::attach(void (*line)(bool)) {
  line_ = line;
  reset();
}

void Ioc::reset() {
  status_ = 0;
  vector_ = 0;
  if (line_) line_(false);
}

bool Ioc::requesting() const {
  return ((status_ & kFdcPending) && (status_ & kFdcEnable)) || ((status_ & kFddPending) && (status_ & kFddEnable)) ||
         ((status_ & kHddPending) && (status_ & kHddEnable));
}

void Ioc::update_line() {
  // The line is driven on every update, changed or not.
  if (line_) line_(requesting());
}

void Ioc::set_input(int bit, bool on) {
  const uint8_t mask = uint8_t(1u << (bit & 7));
  status_ = uint8_t(on ? status_ | mask : status_ & ~mask);
  update_line();
}

int Ioc::ack() {
  int vector = kSpuriousVector;
  if ((status_ & kFdcPending) && (status_ & kFdcEnable)) {
    status_ &= uint8_t(~kFdcPending);
    vector = vector_ + 0;
  } else if ((status_ & kFddPending) && (status_ & kFddEnable)) {
    status_ &= uint8_t(~kFddPending);
    vector = vector_ + 1;
  } else if ((status_ & kHddPending) && (status_ & kHddEnable)) {
    status_ &= uint8_t(~kHddPending);
    vector = vector_ + 2;
  }
  update_line();
  return vector;
}

// Only index bits 0-2 are decoded and indices with bit 1 or 2 set select
// nothing, so the two registers repeat every 16 bytes.
uint16_t Ioc::read(unsigned index, uint16_t) {
  if (index & 6) return 0xFFFF;
  // Bit 5 has no source and reads as 1.
  if ((index & 1) == 0) return uint16_t(0xFF00 | status_ | 0x20);
  return 0xFF00;
}

void Ioc::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!(lanes & 0x00FF) || (index & 6)) return;
  if ((index & 1) == 0) {
    // The program sets only the enables; the pending bits follow the inputs.
    status_ = uint8_t((status_ & 0xF0) | (value & 0x0F));
    update_line();
  } else {
    vector_ = uint8_t(value & 0xFC);
  }
}

}  // namespace x68k
