/*
 * Puts a RunFailure into words twice: as fixed lower-case names for programs and as a sentence for
 * people. Each form has its own pair of switches, one for the step that failed and one for what
 * the device did. A new enumerator therefore needs a case in both switches of its kind, or its
 * text comes out empty.
 */
#include "failure_place.h"

#include <string_view>

#include "update/update_report.h"
#include "update_outcome.h"

namespace orvan::cli {

namespace {

// These names are values in the JSON result, so changing one changes what programs reading that
// output must match.
std::string_view StepName(FailedStep step) {
  switch (step) {
    case FailedStep::Search:
      return "search";
    case FailedStep::Open:
      return "open";
    case FailedStep::SynEcho:
      return "syn_echo";
    case FailedStep::Tag:
      return "tag";
    case FailedStep::ImageRead:
      return "image_read";
    case FailedStep::CommandReply:
      return "command_reply";
    case FailedStep::Ready:
      return "ready";
    case FailedStep::CountEcho:
      return "count_echo";
    case FailedStep::GoAhead:
      return "go_ahead";
    case FailedStep::BlockNumber:
      return "block_number";
    case FailedStep::Block:
      return "block";
    case FailedStep::End:
      return "end";
  }
  // Reached only by a value that is none of the enumerators above. Without a default case, a
  // compiler that checks enum switches can point out an enumerator left unhandled.
  return "";
}

std::string_view DeviceName(DeviceDid did) {
  switch (did) {
    case DeviceDid::NotFound:
      return "not_found";
    case DeviceDid::PortInUse:
      return "port_in_use";
    case DeviceDid::PortLost:
      return "port_lost";
    case DeviceDid::NoAnswer:
      return "no_answer";
    case DeviceDid::WrongAnswer:
      return "wrong_answer";
    case DeviceDid::Nak:
      return "nak";
  }
  return "";
}

std::string StepText(const RunFailure& failure) {
  // Prepared for the two block steps alone: block 12 reads "block 12", and a failure that carries
  // no number reads "block ?".
  const std::string block = failure.block ? std::to_string(*failure.block) : "?";
  switch (failure.step) {
    case FailedStep::Search:
      return "the search for the device";
    case FailedStep::Open:
      return "the opening of its port";
    case FailedStep::SynEcho:
      return "the SYN echo";
    case FailedStep::Tag:
      return "the check of the trailer's tag";
    case FailedStep::ImageRead:
      return "the reading of the image";
    case FailedStep::CommandReply:
      return "the reply to the command";
    case FailedStep::Ready:
      return "RDY";
    case FailedStep::CountEcho:
      return "the echo of the block count";
    case FailedStep::GoAhead:
      return "the go-ahead for the blocks";
    case FailedStep::BlockNumber:
      return "the number of block " + block;
    case FailedStep::Block:
      return "block " + block;
    case FailedStep::End:
      return "END";
  }
  return "";
}

std::string_view DeviceText(DeviceDid did) {
  switch (did) {
    case DeviceDid::NotFound:
      return "the device was not found";
    case DeviceDid::PortInUse:
      return "its port was in use by another program";
    case DeviceDid::PortLost:
      return "its port went away";
    case DeviceDid::NoAnswer:
      return "the device did not answer";
    case DeviceDid::WrongAnswer:
      return "the device answered wrongly";
    case DeviceDid::Nak:
      return "the device refused (NAK)";
  }
  return "";
}

}  // namespace

nlohmann::ordered_json FailureJson(const RunFailure& failure) {
  using Json = nlohmann::ordered_json;
  // An ordered_json keeps insertion order, so the assignments below set the order of the printed
  // members.
  Json out;
  out["phase"] = PartName(PartOf(failure.phase));
  out["step"] = StepName(failure.step);
  // A default-built Json is null, so "block" and "device" stay in the object even when there is no
  // value for them.
  out["block"] = failure.block ? Json(*failure.block) : Json();
  out["device"] = failure.device ? Json(DeviceName(*failure.device)) : Json();
  return out;
}

std::string FailureLine(const RunFailure& failure) {
  // A NAK at block 7 of Sub gives "failed during Sub at block 7: the device refused (NAK)"; with
  // no device value the line ends after the step.
  std::string line = "failed during " + PhaseOf(PartOf(failure.phase)) + " at " + StepText(failure);
  if (failure.device) {
    line += ": ";
    line += DeviceText(*failure.device);
  }
  return line;
}

}  // namespace orvan::cli
