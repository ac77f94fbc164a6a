// What an update run reports at its end, beside its events: the result and the words shown,
// the phases, the parts sent and not sent, and why a file was found incorrect.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_info.h"
#include "image/image_format.h"
#include "protocol/engine_events.h"
#include "protocol/parts.h"
#include "protocol/section_table.h"

namespace orvan {

struct UpdateReport {
  using Result = RunResult;  // a run ends neither NotDetected nor PortInUse
  Result result = Result::Failed;
  std::string message;              // the text shown
  std::vector<std::string> phases;  // status texts shown, in order, without the final ""
  // A failed run whose last search found no device because every port it tried was in use by
  // another program: those ports (the dialog shows the failure text all the same).
  std::vector<std::string> portsInUse;
  // What went to the device: the parts whose upload the device let begin (its go-ahead came).
  // After "Update completed!" each was sent whole; a failed run may have sent the last one only
  // in part.
  PartSet sent;
  // The parts of `sent` whose "END" the device acknowledged: each arrived whole.
  PartSet sentWhole;
  // The parts of the image that were not sent because the device runs their version already.
  PartSet alreadyOnDevice;
  // With "File incorrect!": what is wrong with the file, in plain words.
  std::string fileFault;
  // With Interrupted: the part whose phase had begun last (none when none had), and the parts
  // the run was to send that did not go to the device at all.
  std::optional<Part> stoppedIn;
  PartSet notSent;
  // With Failed: where the run gave up (or, when every phase ran, the "END" the device did not
  // acknowledge); absent for every other result.
  std::optional<RunFailure> failure;
  // With Completed: the device as the closing version query read it.
  std::optional<DeviceInfo> after;
};

// The part a phase sends.
inline Part PartOf(RunPhase phase) {
  return phase.IsSound() ? Part::Sound : PartOf(*phase.section);
}

}  // namespace orvan
