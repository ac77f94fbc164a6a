/*
 * Turns the findings of an image check into an ordered list of dialog steps, and copies checked
 * values into the tool state. The two check entry points differ in where the image comes from and
 * meet in ShownInDialog. No window is touched here: the caller applies the steps and calls
 * StoreCheckedValues itself.
 */
#include "app/file_check.h"

#include <algorithm>
#include <utility>

#include "app/controls.h"
#include "protocol/texts.h"
#include "protocol/version_text.h"

namespace orvan {

namespace {

// Gps leaves the switch for the final return, so a value outside the three cases would also get
// the GPS label.
int LabelOf(Section section) {
  switch (section) {
    case Section::Main:
      return ctl::kFileMain;
    case Section::Sub:
      return ctl::kFileSub;
    case Section::Gps:
      break;
  }
  return ctl::kFileGps;
}

}  // namespace

bool FileCheckResult::StartEnabled() const {
  return std::any_of(steps.begin(), steps.end(), [](const CheckStep& step) {
    return step.kind == CheckStep::Kind::EnableStart;
  });
}

// Walks backwards because the last SetLabel for a control wins: setting 1009 to A and then to B
// gives B. An empty string means the label was cleared, while nullopt means no step touched it.
std::optional<std::string> FileCheckResult::FinalLabel(int control) const {
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (step->kind == CheckStep::Kind::SetLabel && step->control == control) {
      return step->text;
    }
  }
  return std::nullopt;
}

FileCheckResult ShownInDialog(ImageCheckResult check) {
  FileCheckResult result;
  // Moves in just the base part. After this, check is moved from, so the loop must read
  // result.findings.
  static_cast<ImageCheckResult&>(result) = std::move(check);
  const auto setLabel = [&result](int control, std::string_view text) {
    result.steps.push_back({CheckStep::Kind::SetLabel, control, std::string(text)});
  };
  using Kind = CheckFinding::Kind;
  for (const CheckFinding& found : result.findings) {
    switch (found.kind) {
      case Kind::ModelUnnamed:
        setLabel(ctl::kFileModel, "");
        break;
      case Kind::AuloModel:
        setLabel(ctl::kFileModel, text::kAuloModel);
        break;
      case Kind::NoSection:
        setLabel(LabelOf(found.section), text::kNoSection);
        break;
      case Kind::Version:
        // When the digits give no text, no step is added and the label keeps what it showed.
        if (const auto display = VersionText(found.digits)) {
          setLabel(LabelOf(found.section), *display);
        }
        break;
      case Kind::StartAllowed:
        result.steps.push_back({CheckStep::Kind::EnableStart, ctl::kStart, {}});
        break;
      case Kind::NotCorrectFile:
        result.steps.push_back(
            {CheckStep::Kind::ShowMessage, 0, std::string(text::kNotCorrectFile)});
        break;
      case Kind::NoModel:
        setLabel(ctl::kFileModel, text::kNoModel);
        break;
      case Kind::NoVersion:
        setLabel(LabelOf(found.section), text::kNoVersion);
        break;
    }
  }
  return result;
}

void StoreCheckedValues(const ImageCheckResult& result, ToolState& state) {
  // Without a read header, the sizes already in the state stay as they were.
  if (result.headerRead) {
    state.fileMainSize = result.mainSize;
    state.fileSubSize = result.subSize;
    state.fileGpsSize = result.gpsSize;
    state.fileSoundSize = result.soundSize;
    state.fileSectionBase = result.sectionBase;
  }
  // An empty value leaves the member's earlier content in place.
  const auto store = [](const auto& value, auto& member) {
    if (value) {
      member = *value;
    }
  };
  store(result.fileModel, state.fileModel);
  store(result.fileMainVersion, state.fileMainVersion);
  store(result.fileSubVersion, state.fileSubVersion);
  store(result.fileGpsVersion, state.fileGpsVersion);
  store(result.fileSoundVersion, state.fileSoundVersion);
}

FileCheckResult CheckImageFile(const std::string& path, CheckFlavour flavour) {
  return ShownInDialog(CheckImage(path, flavour));
}

FileCheckResult CheckImageBytes(const std::uint8_t* data, std::size_t size, CheckFlavour flavour) {
  return ShownInDialog(CheckImage(data, size, flavour));
}

}  // namespace orvan
