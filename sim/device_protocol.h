// The device's side of the protocol as the simulator speaks it: its bytes, words, speeds,
// block sizes and the command words it knows, each with what it asks of the device.
//
// Spelled here on its own, on purpose. The simulator is the tests' independent device: it does
// not take the tool's vocabulary (src/serial/include/serial/protocol.h), so a word or byte the
// tool gets wrong shows up as a failed conversation instead of agreeing with itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvan::sim {

inline constexpr unsigned kSearchBaud = 4800;  // the beacon's rate
inline constexpr unsigned kTalkBaud = 115200;  // the conversation's rate

inline constexpr std::uint8_t kBeacon = 0xFD;
inline constexpr std::uint8_t kBeaconAnswer = 0xFE;
inline constexpr int kBeaconAnswerCount = 3;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;

inline constexpr std::string_view kSynWord = "SYN";
inline constexpr std::string_view kEndWord = "END";
inline constexpr std::string_view kDatWord = "DAT";
inline constexpr std::string_view kReadyWord = "RDY";

inline constexpr std::size_t kSectionBlockBytes = 512;
inline constexpr std::size_t kSoundBlockBytes = 1024;

// What a command word is about.
enum class Part { Main, Sub, Gps, Sound };

struct Command {
  enum class Kind { ValueQuery, SectionUpload, SoundUpload };
  std::string_view word;
  Kind kind;
  Part part;                   // whose version it asks for, or what it uploads
  std::string_view replyWord;  // the device's answer to the word
};

inline constexpr Command kCommands[] = {
    {"KNV", Command::Kind::ValueQuery, Part::Main, kDatWord},
    {"KDV", Command::Kind::ValueQuery, Part::Sub, kDatWord},
    {"VWG", Command::Kind::ValueQuery, Part::Gps, kDatWord},
    {"RVV", Command::Kind::ValueQuery, Part::Sound, kDatWord},
    {"KSU", Command::Kind::SectionUpload, Part::Main, "4ND"},
    {"KRU", Command::Kind::SectionUpload, Part::Sub, "RDN"},
    {"USG", Command::Kind::SectionUpload, Part::Gps, "NDG"},
    {"VUD", Command::Kind::SoundUpload, Part::Sound, kSynWord},
};

// The command with this word, or nullptr.
inline const Command* FindCommand(std::string_view word) {
  for (const Command& command : kCommands) {
    if (command.word == word) {
      return &command;
    }
  }
  return nullptr;
}

// "Main", "Sub", "GPS" or "Sound".
inline std::string_view PartName(Part part) {
  switch (part) {
    case Part::Main:
      return "Main";
    case Part::Sub:
      return "Sub";
    case Part::Gps:
      return "GPS";
    case Part::Sound:
      return "Sound";
  }
  return "?";
}

}  // namespace orvan::sim
