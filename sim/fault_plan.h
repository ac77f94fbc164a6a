// Which injected faults fire when: each fault counts the occurrences of its point (in
// conversations with its command word, if it names one), lets `skip` of them pass, then fires
// `times` times in a row. Also the text form of faults used on the command line,
// POINT:KIND[:times[:skip[:command]]], for example "block-ack:nak:4" or "ready:stray::0:KRU".
#pragma once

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

std::string_view FaultPointName(FaultPoint point);
std::string_view FaultKindName(FaultKind kind);
// Parses POINT:KIND[:times[:skip[:command]]]; empty fields keep their defaults.
std::optional<Fault> ParseFault(std::string_view text, std::string* error = nullptr);
// The names accepted by ParseFault, for help texts.
std::string FaultPointNames();
std::string FaultKindNames();

}  // namespace orvan::sim
