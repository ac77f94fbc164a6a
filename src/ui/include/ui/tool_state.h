// The state that the user-interface thread, the detection thread and the update thread
// share: the chosen file's values, the device's values, the one serial port and the flags.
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

#include "serial/serial_port.h"
#include "ui/guarded_text.h"
#include "ui/image_trust.h"
#include "ui/stop_request.h"

namespace orvan {

// The text a device version holds while it has not been read (versions are held as "%d" text).
inline constexpr std::string_view kVersionNotRead = "0";

struct ToolState {
  explicit ToolState(SerialSystem& system = DefaultSerialSystem(), Clock& clock = SystemClock())
      : port(system, clock) {}

  std::uint8_t fileModel = 0;                // model code of the file's Main trailer
  std::atomic<std::uint8_t> deviceModel{0};  // 3 when the device reported model code 3, else 0
  // Model code (0..63) of the Main word as the device sent it in the last version query, or
  // -1 when that query did not read Main. Reports use it (detect --json); the dialog does not.
  std::atomic<std::int8_t> deviceMainModelCode{-1};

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

  GuardedText deviceMainVersion, deviceSubVersion, deviceGpsVersion;
  std::string fileMainVersion, fileSubVersion, fileGpsVersion, fileSoundVersion;

  std::int32_t logEnabled = 0;  // read from the settings; changes nothing
};

}  // namespace orvan
