/*
 * Decides which of the device's answers go wrong, and turns fault texts from the command line into
 * the records that say so. Reset loads the faults with their counters at zero; Take advances the
 * counters at each point reached, so its results depend on the order and number of calls.
 * ParseFault and the name functions share two tables, so the help lists the words that are
 * accepted. ToolWaitMs stands apart and keeps no state.
 */
#include "fault_plan.h"

#include <array>
#include <charconv>
#include <utility>

namespace orvan::sim {
namespace {

// None has no row, so the lookups below can use it for not found. With fewer rows than the written
// size, the rest would have empty names, which an empty field would match.
constexpr std::array<std::pair<FaultPoint, std::string_view>, 11> kPointNames{{
    {FaultPoint::Beacon, "beacon"},
    {FaultPoint::SynEcho, "syn-echo"},
    {FaultPoint::ReplyWord, "reply-word"},
    {FaultPoint::Value, "value"},
    {FaultPoint::ValueAck, "value-ack"},
    {FaultPoint::Ready, "ready"},
    {FaultPoint::CountEcho, "count-echo"},
    {FaultPoint::GoAhead, "go-ahead"},
    {FaultPoint::BlockNumberAck, "block-number-ack"},
    {FaultPoint::BlockAck, "block-ack"},
    {FaultPoint::EndAck, "end-ack"},
}};

constexpr std::array<std::pair<FaultKind, std::string_view>, 8> kKindNames{{
    {FaultKind::Silence, "silence"},
    {FaultKind::WrongBytes, "wrong"},
    {FaultKind::ShortAnswer, "short"},
    {FaultKind::StrayByte, "stray"},
    {FaultKind::Nak, "nak"},
    {FaultKind::Unplug, "unplug"},
    {FaultKind::Late, "late"},
    {FaultKind::Double, "double"},
}};

template <typename Table>
std::string JoinNames(const Table& table) {
  std::string joined;
  for (const auto& [value, name] : table) {
    if (!joined.empty()) {
      joined += ", ";
    }
    joined += name;
  }
  return joined;
}

// The number must fill the whole field: "4x" stops at the x, "-1" is negative, too big a number
// sets ec. Each gives false and leaves value untouched.
bool ParseCount(std::string_view text, int& value) {
  if (text.empty()) {
    return true;  // keep the default
  }
  int parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size() || parsed < 0) {
    return false;
  }
  value = parsed;
  return true;
}

}  // namespace

void FaultPlan::Reset(std::vector<Fault> faults) {
  entries_.clear();
  for (Fault& fault : faults) {
    entries_.push_back(Entry{std::move(fault), 0, 0});
  }
}

// One fault fires per call, the earliest in the list, but later matches still count the
// occurrence. With block-ack:nak:2 before block-ack:silence:1, occurrences 1 and 2 give nak and
// the third gives silence, whose seen is then 3 and fired still 0.
FaultKind FaultPlan::Take(FaultPoint point, std::string_view command) {
  FaultKind chosen = FaultKind::None;
  for (Entry& entry : entries_) {
    // A fault that names a command does not match, or count, a point reached while the command is
    // still "".
    if (entry.fault.point != point ||
        (!entry.fault.command.empty() && entry.fault.command != command)) {
      continue;
    }
    // Counted before the test, so skip 2 lets occurrences 1 and 2 pass and fires at 3.
    ++entry.seen;
    if (entry.seen > entry.fault.skip && entry.fired < entry.fault.times &&
        chosen == FaultKind::None) {
      ++entry.fired;
      chosen = entry.fault.kind;
    }
  }
  return chosen;
}

std::uint32_t ToolWaitMs(FaultPoint point, std::string_view command) {
  // The sound version query ("RVV") and the sound upload ("VUD") wait longer than the rest.
  const bool sound = command == "RVV" || command == "VUD";
  switch (point) {
    case FaultPoint::None:
      return 0;
    case FaultPoint::Beacon:
      return 50;  // one listening window
    case FaultPoint::SynEcho:
      // The command may still be unknown at this echo, so an empty word gets the longer wait of
      // the sound commands.
      return (command.empty() || sound) ? 200 : 100;
    case FaultPoint::ReplyWord:
      return sound ? 1000 : 100;
    case FaultPoint::Value:
    case FaultPoint::ValueAck:
    case FaultPoint::CountEcho:
    case FaultPoint::GoAhead:
    case FaultPoint::EndAck:
      return sound ? 200 : 100;
    case FaultPoint::Ready:
      // The Sub upload takes one stray byte before "RDY" and waits 1000 ms more for it.
      return command == "VUD" ? 200 : command == "KRU" ? 2000 : 1000;
    case FaultPoint::BlockNumberAck:
      return 100;
    case FaultPoint::BlockAck:
      return command == "VUD" ? 3000 : 1000;
  }
  return 0;
}

std::string_view FaultPointName(FaultPoint point) {
  for (const auto& [value, name] : kPointNames) {
    if (value == point) {
      return name;
    }
  }
  return "none";
}

std::string_view FaultKindName(FaultKind kind) {
  for (const auto& [value, name] : kKindNames) {
    if (value == kind) {
      return name;
    }
  }
  return "none";
}

std::string FaultPointNames() {
  return JoinNames(kPointNames);
}
std::string FaultKindNames() {
  return JoinNames(kKindNames);
}

std::optional<Fault> ParseFault(std::string_view text, std::string* error) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    // For the last field npos is passed on as the length and takes the rest of the text. A
    // trailing colon gives an empty last field.
    fields.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) {
      break;
    }
    start = colon + 1;
  }
  auto fail = [&](const std::string& why) -> std::optional<Fault> {
    if (error != nullptr) {
      *error = "fault \"" + std::string(text) + "\": " + why;
    }
    return std::nullopt;
  };
  if (fields.size() < 2 || fields.size() > 5) {
    return fail("expected POINT:KIND[:times[:skip[:command]]]");
  }
  Fault fault;
  for (const auto& [value, name] : kPointNames) {
    if (name == fields[0]) {
      fault.point = value;
    }
  }
  // Finds an unmatched name only because a fresh Fault starts at None.
  if (fault.point == FaultPoint::None) {
    return fail("unknown point (one of " + FaultPointNames() + ")");
  }
  for (const auto& [value, name] : kKindNames) {
    if (name == fields[1]) {
      fault.kind = value;
    }
  }
  if (fault.kind == FaultKind::None) {
    return fail("unknown kind (one of " + FaultKindNames() + ")");
  }
  if (fields.size() > 2 && !ParseCount(fields[2], fault.times)) {
    return fail("times must be a number");
  }
  if (fields.size() > 3 && !ParseCount(fields[3], fault.skip)) {
    return fail("skip must be a number");
  }
  if (fields.size() > 4) {
    fault.command = std::string(fields[4]);
    // Only the length is checked; Take compares the word exactly, including case. An empty field
    // means any command.
    if (!fault.command.empty() && fault.command.size() != 3) {
      return fail("command must be a three-letter word");
    }
  }
  return fault;
}

}  // namespace orvan::sim
