// The main dialog without a window toolkit: start-up (settings file, flags, detection loop,
// the remembered file), the "Open" choice, the start-up re-check and the Start click.
// The Qt dialog forwards its events here and implements View for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/detection_loop.h"
#include "app/tool_state.h"
#include "app/update_runner.h"
#include "app/view.h"

namespace orvan {

struct FileCheckResult;
enum class CheckFlavour;

// Where the settings file lives: `directory` joined with its name, or the name alone when
// that path would not fit the platform's 260-character buffer and `directory` is the
// process's current directory.
std::string SettingsPathIn(const std::string& directory, bool isCurrentDirectory);

// How long a dialog's run waits for the device's port while another program holds it: more than
// a detection cycle of a second dialog on the same device keeps it (its search and, when due,
// its version query). A hold that lasts longer is reported, naming the port and the holder.
inline constexpr std::uint32_t kDialogPortInUseWaitMs = 2000;

struct DialogOptions {
  SerialSystem* serialSystem = nullptr;  // nullptr: the platform's
  Clock* clock = nullptr;                // nullptr: the system clock
  std::vector<std::string> ports;        // --port: replaces the system's port list
  std::string currentDirectory;          // empty: the process's current directory
  bool startDetection = true;            // tests may run without the loop
};

class DialogCore {
 public:
  DialogCore(View& view, DialogOptions options = {});
  ~DialogCore();  // Shutdown()

  void OnInitDialog();     // start-up, in the dialog's order
  void chooseFile();       // "Open"
  void revalidateFile();   // the file-name edit changed (start-up only)
  void OnStartFwUpdate();  // "Start FW Update"
  bool CanClose() const;   // false while an update runs (Close is grayed)
  void Shutdown();         // stops the detection loop and waits for a finishing update

  ToolState& state() { return state_; }
  UpdateRunner& updater() { return updater_; }
  DetectionLoop& detection() { return detection_; }

 private:
  void ShowFileName(const std::string& name);
  // The check of filePath, and with a trusted key its signature over the same bytes.
  FileCheckResult CheckFile(CheckFlavour flavour);
  // Shows what the check found; false when the trusted key refused the file.
  bool Apply(const FileCheckResult& result);

  View& view_;
  DialogOptions options_;
  ToolState state_;
  DetectionLoop detection_;
  UpdateRunner updater_;
  std::string editText_;  // what edit 1001 shows (the data exchange reads it back)
  // Why the trusted key refused the file just checked (the box's text); empty otherwise.
  std::optional<std::string> untrusted_;
};

}  // namespace orvan
