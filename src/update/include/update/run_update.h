// One update of one device, as one synchronous call: RunUpdate checks the model, reads the image
// (the bytes given, else the file read whole now), plans the work against the device's versions,
// checks every trailer before the first byte, runs the Main, Sub, GPS and sound phases, and
// ends with the result ("Update completed!" and a fresh version query, or why not), reported as
// events (protocol/engine_events.h) as it goes and returned as an UpdateReport.
//
// Every front-end calls it: the dialog's update thread, the command line's device worker, the
// fleet's workers, the fuzzer. None of them fills any dialog state: the inputs are values.
//
// Threading: it runs on the caller's thread and returns when the run is over. The caller owns
// the port for the run; from the first search that finds the device to the end of the run the
// port is also kept from other programs (PortHold). `stop` may be requested from any thread
// (with the port's cancel, to end a wait on the line at once): the run ends at its next safe
// point, between blocks and exchange steps, never inside a write.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/device_info.h"
#include "image/image_bytes.h"
#include "image/image_values.h"
#include "protocol/engine_events.h"
#include "protocol/stop_request.h"
#include "serial/serial_port.h"
#include "update/update_report.h"

namespace orvan {

struct RunInputs {
  // The image: the bytes that were read and checked, shared read-only by several runs; when
  // absent, the file at imagePath is read whole at the start of the run.
  ImageBytes imageBytes;
  std::string imagePath;
  ImageValues file;   // the model and versions the image check found
  DeviceInfo device;  // the device's model and versions as its query read them (AsRunSeesIt)
  // "FW Overwrite". A dialog's box stays usable during the run, so the run asks it twice (before
  // the work plan and before the sound phase); without one, `overwrite` answers.
  bool overwrite = false;
  RunQuestions* questions = nullptr;
  // How long the run's searches wait for the device's port while another program holds it
  // (the dialogs: another dialog's detection cycle keeps it for a moment). A run whose search
  // still finds only ports in use ends with words that name them and their holders instead of
  // the failure text. 0 (the command line, which reports a port in use itself): no wait.
  std::uint32_t portInUseWaitMs = 0;
  // Where the closing version query of a completed run keeps the versions as it reads them
  // (the dialog's, which its threads read meanwhile); none: the run's own. Either way the
  // report's `after` holds what it read.
  DeviceVersions* closingVersions = nullptr;
  // Called once the run has let go of the port, before the run's last events in some ends (a
  // file found incorrect shows its box after it): the dialog gives its detection the port back.
  std::function<void()> portReleased;
  // Called with the image's bytes once they are read, before anything else: a text refuses
  // them (the run ends with RunResult::SignatureInvalid and that text; nothing is sent). The
  // dialogs' trusted key (app/image_trust.h); none: every image is taken.
  std::function<std::optional<std::string>(const std::uint8_t*, std::size_t)> bytesRefusal;
};

UpdateReport RunUpdate(const RunInputs& inputs, CSerialPort& port, EngineEvents& events,
                       const StopRequest& stop);

}  // namespace orvan
