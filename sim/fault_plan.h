// Which injected faults fire when: each fault counts the occurrences of its point (in
// conversations with its command word, if it names one), lets `skip` of them pass, then fires
// `times` times in a row. Also the text form of faults used on the command line,
// POINT:KIND[:times[:skip[:command]]], for example "block-ack:nak:4" or "ready:stray::0:KRU".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_simulator.h"

namespace orvan::sim {

class FaultPlan {
 public:
  void Reset(std::vector<Fault> faults);
  // The device has reached `point` in a conversation with `command` ("" while the command
  // word is not known yet, as at the "SYN" echo): the fault to inject there, or None.
  FaultKind Take(FaultPoint point, std::string_view command);

 private:
  struct Entry {
    Fault fault;
    int seen = 0;
    int fired = 0;
  };
  std::vector<Entry> entries_;
};

// How long a beacon fault lasts from the moment the tool first listens: longer than a search
// of three 50 ms windows, shorter than the detection's wait.
inline constexpr std::chrono::milliseconds kBeaconFaultSpan{600};
// A late answer comes this long after the tool has stopped waiting for it (ToolWaitMs), well
// beyond the one read attempt (about 60 ms) by which a wait may overrun its deadline.
inline constexpr std::chrono::milliseconds kLateMargin{250};

// The longest the tool waits for the device's answer at `point` in a conversation with
// `command` ("" when it is not known yet: the longest of all), in ms. These are the device's
// deadlines, spelled here on the device's side.
std::uint32_t ToolWaitMs(FaultPoint point, std::string_view command);

std::string_view FaultPointName(FaultPoint point);
std::string_view FaultKindName(FaultKind kind);
// Parses POINT:KIND[:times[:skip[:command]]]; empty fields keep their defaults.
std::optional<Fault> ParseFault(std::string_view text, std::string* error = nullptr);
// The names accepted by ParseFault, for help texts.
std::string FaultPointNames();
std::string FaultKindNames();

}  // namespace orvan::sim
