// The check that an image file must pass before it is sent: values in (a file or bytes, and how
// to read its header), values out (what it found, in the order it found it, and the values an
// update run needs). It reads the file, never writes it, and knows nothing of a dialog: the
// dialog shows each finding in its labels and boxes (app/file_check.h), the command line says
// them in its own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "image/image_values.h"

namespace orvan {

enum class CheckFlavour {
  OpenChoice,      // "Open" button: 24-bit gpsSize, model code 3 required, settings written
  StartupRecheck,  // edit-box change at start-up: 32-bit gpsSize, any model, no settings
};

// One thing the check found, in the order it found it.
struct CheckFinding {
  enum class Kind {
    ModelUnnamed,    // the image has no Main section: no model to name
    AuloModel,       // its Main trailer names the Aulo model
    NoSection,       // `section` is absent from the image
    Version,         // `section` has the version `digits` ("%d")
    StartAllowed,    // a section's version was accepted: an update may start
    NotCorrectFile,  // the image failed a test (the findings below replace the labels)
    NoModel,         // after NotCorrectFile: no model
    NoVersion,       // after NotCorrectFile: no version for `section`
  };
  Kind kind = Kind::NotCorrectFile;
  Section section = Section::Main;
  std::string digits;
};

struct ImageCheckResult {
  bool opened = false;      // false: the file could not be opened; nothing else happened
  std::string openError;    // why it could not be opened
  bool headerRead = false;  // the 12 header bytes were read (the header values below are set)
  bool readFailed = false;  // a read failed on the medium (not merely the end of the file)
  bool valid = false;
  std::vector<CheckFinding> findings;

  // Header working values (set when headerRead).
  std::uint32_t mainSize = 0, subSize = 0, gpsSize = 0, soundSize = 0;
  std::uint8_t sectionBase = 12;

  // The values found; empty when the check did not find the value.
  std::optional<std::uint8_t> fileModel;
  std::optional<std::string> fileMainVersion, fileSubVersion, fileGpsVersion, fileSoundVersion;

  // The values an update run needs ("" and 0 for what the check did not find).
  ImageValues Values() const;
};

// Opens path read-only, runs the check and closes the file again. Reads only the header,
// the sound header, the trailers and the sound version block, a few bytes each; no size field
// of the file drives an allocation.
ImageCheckResult CheckImage(const std::string& path, CheckFlavour flavour);

// The same check on an image held in memory (fuzzing; comparing with the file path in tests).
ImageCheckResult CheckImage(const std::uint8_t* data, std::size_t size, CheckFlavour flavour);

}  // namespace orvan
