// The dialog's state, which its user-interface thread, detection thread and update thread
// share: the chosen file's values, the device's values (as the engine's version queries keep
// them, DeviceVersions), the one serial port and the flags. Only the dialog's layer knows it:
// the engine takes values and a port, and front-ends without a dialog never fill it.
//
// Threading:
// - the three flags and deviceModel are atomic bytes;
// - the device version texts are GuardedText (written by the detection and update threads,
//   read by the Start click);
// - portMutex is held by a detection cycle for its port work and taken by the update thread
//   after it has raised updateRunning, so the two never use `port` at the same time;
// - imageBytes, when set, is set before any run starts and never changes (read only);
// - trust is set at dialog start, before any run, and never changes;
// - the file values are written by the file check on the UI thread and read by the update
//   thread, which only starts from the Start click (after the check) and during which "Open"
//   is disabled;
// - stop and RequestStop() may be used from any thread (the dialogs never ask a run to stop).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/image_trust.h"
#include "device/device_info.h"
#include "protocol/guarded_text.h"
#include "protocol/stop_request.h"
#include "serial/serial_port.h"

namespace orvan {

struct ToolState : DeviceVersions {
  explicit ToolState(SerialSystem& system = DefaultSerialSystem(), Clock& clock = SystemClock())
      : port(system, clock) {}

  std::uint8_t fileModel = 0;  // model code of the file's Main trailer

  // The header of the chosen file as its check read it: the size fields (gpsSize in the
  // check's reading) and where the sections begin. An update run reads the header again for
  // itself and keeps its values in its RunState.
  std::uint32_t fileMainSize = 0, fileSubSize = 0, fileGpsSize = 0, fileSoundSize = 0;
  std::uint8_t fileSectionBase = 12;

  std::atomic<std::uint8_t> updateRunning{0};
  std::atomic<std::uint8_t> deviceNeedsQuery{1};
  std::atomic<std::uint8_t> versionsReadByUpdate{0};
  // A detection cycle's version query is under way: the start-up re-check must not enable
  // "Start FW Update" meanwhile (the query enables it at its end).
  std::atomic<std::uint8_t> queryRunning{0};

  CSerialPort port;
  std::mutex portMutex;
  // How long an update run's searches wait for the device's port while another program holds
  // it (the dialogs: another dialog's detection cycle keeps it for a moment). A run whose search
  // still finds only ports in use ends with a box that names them and their holders instead of
  // the failure text. 0 (the command line, which reports a port in use itself): no wait, and
  // the failure text.
  std::uint32_t runPortInUseWaitMs = 0;

  // Asked by the command line when it is interrupted: an update run stops at its next safe
  // point (between blocks and exchange steps, never inside a write) and the wait for the
  // device ends; the port's cancel ends a wait on the line at once. For good: this state
  // serves no later run.
  StopRequest stop;
  void RequestStop() {
    stop.Request();
    port.RequestCancel();
  }

  std::string iniPath;
  std::string fileName;
  std::string filePath;
  // When set, an update run sends these bytes instead of reading filePath whole at its start:
  // one reading of the file, checked once and shared read-only by several devices' runs.
  std::shared_ptr<const std::vector<std::uint8_t>> imageBytes;
  // The dialogs' trusted key: with one configured, every image read is checked against it.
  DialogTrust trust;

  std::string fileMainVersion, fileSubVersion, fileGpsVersion, fileSoundVersion;

  std::int32_t logEnabled = 0;  // read from the settings; changes nothing
};

}  // namespace orvan
