// The update thread's work, from raising updateRunning to lowering it: the model check, the
// image re-read, the work plan, the Main, Sub, GPS and sound phases, and the end of the run
// with "Update completed!" (and a fresh version query) or the failure text.
//
// Threading: it raises updateRunning, then takes state.portMutex, so it never uses the port
// while a detection cycle that began earlier is still using it. Other programs are kept from
// the port by a PortHold from the first search that finds the device to the end of the run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image/image_format.h"
#include "ui/tool_state.h"
#include "ui/view.h"
#include "update/section_table.h"

namespace orvan {

struct UpdateReport {
  enum class Result {
    Completed,       // "Update completed!"
    Failed,          // the failure text
    FileIncorrect,   // "File incorrect!"
    FileOpenFailed,  // "File open failed!"
    ModelMismatch,   // "Not correct model! Update failed."
    Interrupted,     // stopped on request (ToolState::RequestStop): no message is shown
  };
  Result result = Result::Failed;
  std::string message;              // the text shown
  std::vector<std::string> phases;  // status texts shown, in order, without the final ""
  // A failed run whose last search found no device because every port it tried was in use by
  // another program: those ports (the dialog shows the failure text all the same).
  std::vector<std::string> portsInUse;
  // What went to the device: the parts ("main", "sub", "gps", "sound") whose upload the device
  // let begin (its go-ahead came), in order. After "Update completed!" each was sent whole; a
  // failed run may have sent the last one only in part.
  std::vector<std::string> sent;
  // The parts of `sent` whose "END" the device acknowledged: each arrived whole.
  std::vector<std::string> sentWhole;
  // The parts of the image that were not sent because the device runs their version already.
  std::vector<std::string> alreadyOnDevice;
  // With "File incorrect!": what is wrong with the file, in plain words.
  std::string fileFault;
  // With Interrupted: the part whose phase had begun last ("" when none had), and the parts
  // the run was to send that did not go to the device at all.
  std::string stoppedIn;
  std::vector<std::string> notSent;
};

// The name of a part in UpdateReport: "main", "sub", "gps"; and the sound data's.
std::string_view PartName(Section section);
inline constexpr std::string_view kSoundPartName = kSoundParams.partName;
// The part whose phase shows `statusText` in the status line ("UI": "main"); "" for others.
std::string_view PartOfPhase(std::string_view statusText);

// UpdateRunner calls it on its own thread; tests may call it directly.
void UpdateThreadProc(ToolState& state, View& view, UpdateReport& report);

}  // namespace orvan
