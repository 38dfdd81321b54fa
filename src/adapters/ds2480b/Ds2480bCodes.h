#pragma once
// Command bytes and response fields of the DS2480B serial 1-Wire line driver, named as
// its datasheet names them. Shared by the serial adapter and the chip model, so that
// both sides speak from one table.
//
// Command mode, communication commands: 1 FF P SS M 1
//   FF (bits 6-5) function: 00 single bit, 01 search accelerator, 10 reset, 11 pulse/mode
//   P  (bit 4)   bit value / accelerator on / 12 V pulse / terminate
//   SS (bits 3-2) speed: 00 standard, 01 flexible, 10 overdrive, 11 pulse function
//   M  (bit 1)   strong pull-up after the bit / arm pull-up after every byte
// Command mode, configuration commands: 0 PPP VVV 1 (write), 0 000 PPP 1 (read).
#include <cstdint>

namespace kelvix::ds2480b {

// Mode switching.
constexpr std::uint8_t kSwitchToDataMode = 0xE1;     // command mode: go to data mode
constexpr std::uint8_t kSwitchToCommandMode = 0xE3;  // data mode: go to command mode (doubled = data E3)
constexpr std::uint8_t kTerminatePulse = 0xF1;       // command mode: end a pulse of infinite duration

// Communication command functions and fields.
constexpr std::uint8_t kCommandBit = 0x80;     // bit 7 set: a communication command
constexpr std::uint8_t kFunctionMask = 0x60;
constexpr std::uint8_t kFunctionSingleBit = 0x00;
constexpr std::uint8_t kFunctionSearch = 0x20;
constexpr std::uint8_t kFunctionReset = 0x40;
constexpr std::uint8_t kFunctionPulse = 0x60;
constexpr std::uint8_t kFieldP = 0x10;         // bit value, accelerator on, 12 V, terminate
constexpr std::uint8_t kSpeedMask = 0x0C;
constexpr std::uint8_t kSpeedStandard = 0x00;
constexpr std::uint8_t kSpeedFlexible = 0x04;
constexpr std::uint8_t kSpeedOverdrive = 0x08;
constexpr std::uint8_t kSpeedPulse = 0x0C;     // the speed bits of a pulse command
constexpr std::uint8_t kFieldM = 0x02;         // pull-up after the bit; arm after every byte

// The commands as the adapter sends them (flexible speed, so that the slew, write-1 low
// time and sample offset set at start-up apply).
constexpr std::uint8_t kReset = 0xC5;               // 1-Wire reset, flexible speed
constexpr std::uint8_t kResetStandard = 0xC1;       // the timing byte after a master reset
constexpr std::uint8_t kSingleBitWrite0 = 0x85;
constexpr std::uint8_t kSingleBitWrite1 = 0x95;     // a read slot
constexpr std::uint8_t kSearchAcceleratorOn = 0xB5;
constexpr std::uint8_t kSearchAcceleratorOff = 0xA5;
constexpr std::uint8_t kPulseStrongPullup = 0xED;   // 5 V strong pull-up for SPUD
constexpr std::uint8_t kPulseProgram = 0xFD;        // 12 V programming pulse for PPD

// Reset response byte: 11 V III RR.
constexpr std::uint8_t kResetResponseTag = 0xC0;    // bits 7-6 always set
constexpr std::uint8_t kResetVppAvailable = 0x20;
constexpr std::uint8_t kResetChipIdMask = 0x1C;
constexpr std::uint8_t kResetChipIdDs2480b = 0x0C;  // revision 3
constexpr std::uint8_t kResetResultMask = 0x03;
constexpr std::uint8_t kResetShorted = 0x00;
constexpr std::uint8_t kResetPresence = 0x01;
constexpr std::uint8_t kResetAlarmingPresence = 0x02;
constexpr std::uint8_t kResetNoPresence = 0x03;

// Single bit response: 100P SSvv, both v bits = the bit sampled.
constexpr std::uint8_t kBitResponseMask = 0xFC;
constexpr std::uint8_t kBitResponseValue = 0x03;

// The byte that reports the end of a pulse carries 111 in its top bits.
constexpr std::uint8_t kPulseResponseMask = 0xE0;

// Configuration parameters (PPP, bits 6-4) and value codes (VVV, bits 3-1).
constexpr std::uint8_t kConfigParameterShift = 4;
constexpr std::uint8_t kConfigValueShift = 1;
constexpr std::uint8_t kParamRead = 0;  // PPP = 000: read the parameter named in VVV
constexpr std::uint8_t kParamPdsrc = 1;   // pull-down slew rate
constexpr std::uint8_t kParamPpd = 2;     // 12 V programming pulse duration
constexpr std::uint8_t kParamSpud = 3;    // strong pull-up duration
constexpr std::uint8_t kParamW1lt = 4;    // write-1 low time
constexpr std::uint8_t kParamDso = 5;     // data sample offset / write-0 recovery
constexpr std::uint8_t kParamLoad = 6;    // load sensor threshold
constexpr std::uint8_t kParamRbr = 7;     // RS232 baud rate

// Value codes the adapter uses.
constexpr std::uint8_t kPdsrc137 = 3;       // 1.37 V/us
constexpr std::uint8_t kW1lt10us = 2;       // 10 us
constexpr std::uint8_t kDso8us = 5;         // 8 us
constexpr std::uint8_t kSpudInfinite = 7;   // until the host terminates it
constexpr std::uint8_t kRbr9600 = 0;
constexpr std::uint8_t kRbr19200 = 1;
constexpr std::uint8_t kRbr57600 = 2;
constexpr std::uint8_t kRbr115200 = 3;

// A configuration write: 0 PPP VVV 1; its response is the same byte with bit 0 clear.
constexpr std::uint8_t ConfigWrite(std::uint8_t parameter, std::uint8_t value) {
  return static_cast<std::uint8_t>((parameter << kConfigParameterShift) | (value << kConfigValueShift) | 1);
}
// A configuration read: 0 000 PPP 1; its response is 0 000 VVV 0.
constexpr std::uint8_t ConfigRead(std::uint8_t parameter) {
  return static_cast<std::uint8_t>((parameter << kConfigValueShift) | 1);
}

// The line rates the RBR parameter selects, by value code (codes 4-7 repeat them with the
// receive line inverted).
constexpr int kBaudByCode[4] = {9600, 19200, 57600, 115200};
// The value code of a rate, or -1 when the chip has no such rate.
constexpr int BaudCode(int baud) {
  for (int code = 0; code < 4; ++code)
    if (kBaudByCode[code] == baud) return code;
  return -1;
}

}  // namespace kelvix::ds2480b
