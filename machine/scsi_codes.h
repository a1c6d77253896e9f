// The status bytes, command codes and sense codes on the SASI and SCSI
// buses. SASI's commands are the first 6-byte SCSI commands and a few of its
// own; both controllers take their codes from here.
#pragma once

#include <cstdint>

namespace x68k::scsi {

// Status bytes.
constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;

// Commands of both buses.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRezeroUnit = 0x01;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kRead6 = 0x08;
constexpr uint8_t kWrite6 = 0x0A;
constexpr uint8_t kSeek6 = 0x0B;

// SASI only.
constexpr uint8_t kFormatAlternate = 0x06;
constexpr uint8_t kSetDriveParameters = 0xC2;

// SCSI only.
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kReserve = 0x16;
constexpr uint8_t kRelease = 0x17;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kSendDiagnostic = 0x1D;
constexpr uint8_t kPreventAllowRemoval = 0x1E;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kSeek10 = 0x2B;
constexpr uint8_t kVerify10 = 0x2F;
constexpr uint8_t kSynchronizeCache = 0x35;
constexpr uint8_t kReadToc = 0x43;

// SCSI sense keys.
constexpr uint8_t kMediumError = 0x03;
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kDataProtect = 0x07;
// SCSI additional sense codes.
constexpr uint8_t kWriteError = 0x0C;
constexpr uint8_t kReadError = 0x11;
constexpr uint8_t kInvalidCommand = 0x20;
constexpr uint8_t kBlockOutOfRange = 0x21;
constexpr uint8_t kInvalidField = 0x24;
constexpr uint8_t kLunNotSupported = 0x25;
constexpr uint8_t kWriteProtected = 0x27;

}  // namespace x68k::scsi
