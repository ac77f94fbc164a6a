#include "app/dialog_core.h"

#include <filesystem>
#include <system_error>

#include "app/controls.h"
#include "app/file_check.h"
#include "app/settings_file.h"
#include "protocol/texts.h"

namespace orvan {
namespace {

constexpr std::string_view kLatestFile = "latest_file";
constexpr std::string_view kFilePathKey = "FILE_PATH";
constexpr std::string_view kFileNameKey = "FILE_NAME";
constexpr std::string_view kRememberedDefault = " ";
constexpr std::size_t kFilePathChars = 259;  // buffer of 260 less its terminator
constexpr std::size_t kFileNameChars = 254;  // buffer of 255 less its terminator
constexpr std::size_t kSettingsPathChars = 259;

SerialSystem& SystemOf(const DialogOptions& options) {
  return options.serialSystem != nullptr ? *options.serialSystem : DefaultSerialSystem();
}
Clock& ClockOf(const DialogOptions& options) {
  return options.clock != nullptr ? *options.clock : SystemClock();
}

std::string FileNamePart(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string SettingsPathIn(const std::string& directory, bool isCurrentDirectory) {
  const std::string name(text::kSettingsFileName);
  const std::string full = (std::filesystem::path(directory) / name).string();
  // The settings path must fit a 260-character buffer. A longer one would be cut and name
  // some other file, so the relative name is used instead: it resolves to the same file
  // in the current directory. An explicit directory has no such stand-in and is kept.
  if (full.size() > kSettingsPathChars && isCurrentDirectory)
    return name;
  return full;
}

DialogCore::DialogCore(View& view, DialogOptions options)
    : view_(view),
      options_(std::move(options)),
      state_(SystemOf(options_), ClockOf(options_)),
      detection_(state_, view_),
      updater_(state_, view_) {
  state_.port.SetExplicitPorts(options_.ports);
  state_.runPortInUseWaitMs = kDialogPortInUseWaitMs;
}

DialogCore::~DialogCore() {
  Shutdown();
}

void DialogCore::OnInitDialog() {
  const bool isCurrentDirectory = options_.currentDirectory.empty();
  std::string directory = options_.currentDirectory;
  if (isCurrentDirectory) {
    std::error_code error;
    directory = std::filesystem::current_path(error).string();
  }
  state_.iniPath = SettingsPathIn(directory, isCurrentDirectory);
  const SettingsFile settings(state_.iniPath);
  settings.EnsureExists();  // a read-only folder leaves the defaults; nothing is reported
  settings.RemoveLeftoverTemporaries();  // of writes that were killed before their rename

  state_.updateRunning = 0;
  state_.versionsReadByUpdate = 0;
  if (options_.startDetection && !detection_.Running()) {
    state_.deviceNeedsQuery = 1;
    detection_.Start();
  }

  const std::string path =
      settings.GetString(kLatestFile, kFilePathKey, kRememberedDefault, kFilePathChars);
  const std::string name =
      settings.GetString(kLatestFile, kFileNameKey, kRememberedDefault, kFileNameChars);
  state_.filePath = path;
  // The edit's change notification re-checks the remembered file before this step returns.
  ShowFileName(name);
  revalidateFile();

  state_.logEnabled = settings.GetInt("logging", "log enabled", 0);
}

void DialogCore::chooseFile() {
  // The data exchange from the controls: fileName takes what the edit shows.
  state_.fileName = editText_;
  const auto chosen = view_.AskOpenFile();
  if (!chosen)
    return;
  state_.filePath = *chosen;
  state_.fileName = FileNamePart(*chosen);

  const FileCheckResult result = CheckImageFile(state_.filePath, CheckFlavour::OpenChoice);
  if (!result.opened)
    return;  // no message; labels and edit keep their texts
  ShowFileName(state_.fileName);
  Apply(result);
  if (result.valid) {
    // One write: the remembered path and name always name the same file.
    const SettingsFile settings(state_.iniPath);
    settings.WriteStrings(kLatestFile,
                          {{kFilePathKey, state_.filePath}, {kFileNameKey, state_.fileName}});
  }
}

void DialogCore::revalidateFile() {
  const FileCheckResult result = CheckImageFile(state_.filePath, CheckFlavour::StartupRecheck);
  if (!result.opened)
    return;
  Apply(result);
}

void DialogCore::OnStartFwUpdate() {
  updater_.OnStartFwUpdate();
}

bool DialogCore::CanClose() const {
  return !updater_.Busy();
}

void DialogCore::Shutdown() {
  detection_.Stop();
  updater_.Wait();
}

void DialogCore::ShowFileName(const std::string& name) {
  editText_ = name;
  view_.SetControlText(ctl::kFileName, name);
}

void DialogCore::Apply(const FileCheckResult& result) {
  StoreCheckedValues(result, state_);

  for (const CheckStep& step : result.steps) {
    switch (step.kind) {
      case CheckStep::Kind::SetLabel:
        view_.SetControlText(step.control, step.text);
        break;
      case CheckStep::Kind::EnableStart:
        // A version query disables Start and enables it at its end; keep out of its way.
        if (state_.queryRunning.load() == 0)
          view_.EnableControl(ctl::kStart, true);
        break;
      case CheckStep::Kind::ShowMessage:
        view_.ShowMessage(step.text, MessageIcon::None);
        break;
    }
  }
}

}  // namespace orvan
