#include "app/dialog_core.h"

#include <filesystem>
#include <system_error>

#include "app/controls.h"
#include "app/file_check.h"
#include "app/image_trust.h"
#include "app/settings_file.h"
#include "image/image_bytes.h"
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
// The trusted key (app/image_trust.h): absent by default, and then nothing is checked.
constexpr std::string_view kTrustedKey = "trusted_key";
constexpr std::string_view kKeyFileKey = "KEY_FILE";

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

// The key file the settings name, a relative name taken from the settings file's folder.
std::string KeyFileIn(const std::string& directory, const std::string& setting) {
  if (setting.empty() || std::filesystem::path(setting).is_absolute() || directory.empty()) {
    return setting;
  }
  return (std::filesystem::path(directory) / setting).string();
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

  // Before the remembered file is checked and before any run: it decides what both accept.
  state_.trust = TrustFromSetting(
      KeyFileIn(directory, settings.GetString(kTrustedKey, kKeyFileKey, "", kFilePathChars)));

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

  const FileCheckResult result = CheckFile(CheckFlavour::OpenChoice);
  if (!result.opened)
    return;  // no message; labels and edit keep their texts
  ShowFileName(state_.fileName);
  if (!Apply(result)) {
    return;  // not signed by the trusted key: the settings are not written
  }
  if (result.valid) {
    // One write: the remembered path and name always name the same file.
    const SettingsFile settings(state_.iniPath);
    settings.WriteStrings(kLatestFile,
                          {{kFilePathKey, state_.filePath}, {kFileNameKey, state_.fileName}});
  }
}

void DialogCore::revalidateFile() {
  const FileCheckResult result = CheckFile(CheckFlavour::StartupRecheck);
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

FileCheckResult DialogCore::CheckFile(CheckFlavour flavour) {
  untrusted_.reset();
  if (!state_.trust.configured) {
    return CheckImageFile(state_.filePath, flavour);
  }
  // With a trusted key the file is read whole once: its signature and the check are of the
  // same bytes.
  FileCheckResult result;
  const ImageBytes bytes = ReadImageBytes(state_.filePath, &result.openError);
  if (bytes == nullptr) {
    return result;  // as a file that cannot be opened
  }
  result = CheckImageBytes(bytes->data(), bytes->size(), flavour);
  untrusted_ = TrustRefusal(state_.trust, bytes->data(), bytes->size(), state_.filePath);
  return result;
}

bool DialogCore::Apply(const FileCheckResult& result) {
  if (untrusted_) {
    // Refused as a file that is not an image is, with its own words: the box, then the
    // placeholders; none of the file's values is kept, and Start stays off for it.
    view_.EnableControl(ctl::kStart, false);
    view_.ShowMessage(*untrusted_, MessageIcon::None);
    view_.SetControlText(ctl::kFileModel, text::kNoModel);
    for (const int label : {ctl::kFileMain, ctl::kFileSub, ctl::kFileGps}) {
      view_.SetControlText(label, text::kNoVersion);
    }
    return false;
  }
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
  return true;
}

}  // namespace orvan
