// The protocol's vocabulary: every byte, word, speed and block size of the conversations with
// the device, and the time-outs that more than one conversation shares. The core spells the
// protocol only here. (The device simulator in sim/ spells it again on its own, on purpose: it
// is the tests' independent device.)
//
// A conversation: the tool finds the device by its beacon at the search rate and answers it,
// reopens the port at the exchange rate, says "SYN" and gets it echoed, sends a command word
// and ends with "END", which the device acknowledges. Words are three letters, sent one byte at
// a time; multi-byte numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvan::wire {

// ---- the port search ----
inline constexpr std::uint32_t kSearchBaud = 4800;
inline constexpr std::uint8_t kBeacon = 0xFD;        // sent by the device while it waits
inline constexpr std::uint8_t kBeaconAnswer = 0xFE;  // the tool's answer, sent three times
inline constexpr int kBeaconAnswerCount = 3;
inline constexpr std::uint32_t kSearchPauseMs = 100;  // before every search
inline constexpr std::uint32_t kListenWindowMs = 50;  // one window per try on each port

// ---- every conversation ----
inline constexpr std::uint32_t kExchangeBaud = 115200;
inline constexpr std::size_t kWordSize = 3;
inline constexpr std::string_view kSyn = "SYN";  // opens a conversation; the device echoes it
inline constexpr std::string_view kEnd = "END";  // closes it; the device answers ACK
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;

// ---- value queries: command, "DAT" (ACK), two value bytes echoed back (ACK), "END" ----
inline constexpr std::string_view kDat = "DAT";
inline constexpr std::size_t kValueSize = 2;
inline constexpr std::string_view kMainVersionQuery = "KNV";
inline constexpr std::string_view kSubVersionQuery = "KDV";
inline constexpr std::string_view kGpsVersionQuery = "VWG";
inline constexpr std::string_view kSoundVersionQuery = "RVV";

// ---- uploads: command, its accepting word (ACK), "RDY", the block count echoed (ACK), the
// device's go-ahead, the blocks each followed by its XOR checksum (ACK), "END" ----
inline constexpr std::string_view kReady = "RDY";
inline constexpr std::string_view kMainUpload = "KSU";
inline constexpr std::string_view kMainAccepted = "4ND";
inline constexpr std::string_view kSubUpload = "KRU";
inline constexpr std::string_view kSubAccepted = "RDN";
inline constexpr std::string_view kGpsUpload = "USG";
inline constexpr std::string_view kGpsAccepted = "NDG";
// The sound upload: "VUD" is answered with "SYN", which the tool says once more before "RDY".
inline constexpr std::string_view kSoundUpload = "VUD";

// Sections go in numbered 512-byte blocks (each announced by its two-byte number), counted in
// four bytes (0, 0, low, high); sound data in 1024-byte blocks, counted in two bytes.
inline constexpr std::size_t kSectionBlockSize = 512;
inline constexpr std::size_t kSoundBlockSize = 1024;
inline constexpr std::size_t kSectionCountSize = 4;
inline constexpr std::size_t kSoundCountSize = 2;
// What a block carries where the image file ends before the block does.
inline constexpr std::uint8_t kSectionBlockFill = 0x20;
inline constexpr std::uint8_t kSoundBlockFill = 0xFF;

}  // namespace orvan::wire
