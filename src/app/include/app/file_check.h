// The check that the "Open" choice and the start-up re-check run on an image file.
// Toolkit-free: it reads the file (never writes it) and returns what the dialog must do,
// in order, and which tool-state values it stores. The caller applies the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tool_state.h"

namespace orvan {

enum class CheckFlavour {
  OpenChoice,      // "Open" button: 24-bit gpsSize, model code 3 required, settings written
  StartupRecheck,  // edit-box change at start-up: 32-bit gpsSize, any model, no settings
};

// One thing the dialog does, in the order the check does it.
struct CheckStep {
  enum class Kind { SetLabel, EnableStart, ShowMessage };
  Kind kind = Kind::SetLabel;
  int control = 0;   // SetLabel: 1016, 1009, 1020 or 1019
  std::string text;  // SetLabel: the label text; ShowMessage: the message
};

struct FileCheckResult {
  bool opened = false;      // false: the file could not be opened; nothing else happened
  std::string openError;    // why it could not be opened
  bool headerRead = false;  // the 12 header bytes were read (the header values below are set)
  bool readFailed = false;  // a read failed on the medium (not merely the end of the file)
  bool valid = false;
  std::vector<CheckStep> steps;

  // Header working values (stored when headerRead).
  std::uint32_t mainSize = 0, subSize = 0, gpsSize = 0, soundSize = 0;
  std::uint8_t sectionBase = 12;

  // Tool-state values the check stores; empty when the check leaves the member unchanged.
  std::optional<std::uint8_t> fileModel;
  std::optional<std::string> fileMainVersion, fileSubVersion, fileGpsVersion, fileSoundVersion;

  bool StartEnabled() const;
  // The text a label shows at the end of the check; empty when the check leaves it unchanged.
  std::optional<std::string> FinalLabel(int control) const;
};

// Stores what the check found into the tool state, as the dialog does after a check: the
// header values when the header was read, and each value the check produced.
void StoreCheckedValues(const FileCheckResult& result, ToolState& state);

// Opens path read-only, runs the check and closes the file again. Reads only the header,
// the sound header, the trailers and the sound version block, a few bytes each; no size field
// of the file drives an allocation.
FileCheckResult CheckImageFile(const std::string& path, CheckFlavour flavour);

// The same check on an image held in memory (fuzzing; comparing with the file path in tests).
FileCheckResult CheckImageBytes(const std::uint8_t* data, std::size_t size, CheckFlavour flavour);

}  // namespace orvan
