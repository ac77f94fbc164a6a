// orvan-fwimage: writes firmware image files for tests, demos and the simulator. It is the
// only program of the project that writes images; the update tool only reads them.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "image/image_builder.h"
#include "image/image_format.h"
#include "orvan/version.h"

namespace {

// RunBuild, RunSample and main end with one of these codes; the numbers CLI11 assigns to its own
// errors never leave the program.
constexpr int kExitOk = 0;
constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;

// The largest value 24 bits hold, 16777215 bytes. Main and GPS files are held to it, and the
// sample command holds its Sub size to it as well.
constexpr std::size_t kMax24BitSize = 0xFFFFFF;
// One less than 0xFFFFFE00, the last multiple of 512 that fits 32 bits. Padded as the help text
// describes, a section of this length grows to 0xFFFFFE00; one byte more would grow to
// 0x100000000.
constexpr std::size_t kMaxSubSize = 0xFFFFFDFF;

// An empty file name means the section is left out. The version's 0 is never used with a file,
// because the command line demands 1 to 1023 beside each file.
struct SectionOptions {
  std::string file;
  int version = 0;
};

struct BuildOptions {
  std::string output;
  int model = orvan::kAuloModelCode;
  SectionOptions main, sub, gps;
  std::string sound;
};

// These defaults make a full sample from nothing but an output name. The sound size matters only
// once a sound version is set.
struct SampleOptions {
  std::string output;
  int model = orvan::kAuloModelCode;
  int mainVersion = 123, subVersion = 45, gpsVersion = 7;
  std::size_t mainSize = 3000, subSize = 2000, gpsSize = 1500;
  std::optional<int> soundVersion;
  std::size_t soundSize = 4096;
};

// Reads a whole input file; on failure prints why and returns nothing.
std::optional<std::vector<std::uint8_t>> ReadInput(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "orvan-fwimage: cannot read the " << what << " file '" << path << "'\n";
    return std::nullopt;
  }
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named bytes instead of reading the file.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << "orvan-fwimage: error while reading the " << what << " file '" << path << "'\n";
    return std::nullopt;
  }
  return bytes;
}

// Loads one section file; returns an exit code other than kExitOk on failure.
int LoadSection(const SectionOptions& options, const char* what, std::size_t maxSize,
                std::optional<orvan::SectionSpec>& section) {
  // Not naming a file counts as success and leaves the optional unset, which is how RunBuild tells
  // an absent section from a failed one.
  if (options.file.empty()) {
    return kExitOk;
  }
  auto bytes = ReadInput(options.file, what);
  if (!bytes) {
    return kExitFileError;
  }
  if (bytes->empty()) {
    std::cerr << "orvan-fwimage: the " << what << " file '" << options.file
              << "' is empty (an absent section is left out, not given)\n";
    return kExitFileError;
  }
  // The limit itself is allowed: a Main file of 16777215 bytes passes and one of 16777216 is
  // refused.
  if (bytes->size() > maxSize) {
    std::cerr << "orvan-fwimage: the " << what << " file '" << options.file << "' is "
              << bytes->size() << " bytes; at most " << maxSize << " fit its size field\n";
    return kExitFileError;
  }
  // The caller's section is set only after every check has passed, so a failure leaves it as it
  // was.
  section = orvan::SectionSpec{};
  section->data = std::move(*bytes);
  // The cast loses nothing, since the option's range check caps the version at 1023.
  section->version = static_cast<std::uint16_t>(options.version);
  return kExitOk;
}

int Write(const std::string& path, const orvan::ImageSpec& spec) {
  std::string reason;
  if (!orvan::WriteImageFile(path, orvan::BuildImage(spec), &reason)) {
    std::cerr << "orvan-fwimage: " << path << ": " << reason << "\n";
    return kExitFileError;
  }
  return kExitOk;
}

int RunBuild(const BuildOptions& options) {
  // The output is touched only in the last step. A missing GPS file, for example, ends the command
  // while an existing image at the output path is still intact.
  orvan::ImageSpec spec;
  spec.modelCode = static_cast<std::uint8_t>(options.model);
  // The tuples hold pointers, so LoadSection fills the spec itself although the loop copies each
  // tuple. All three must have the same type to form one list, which works because the labels
  // decay to const char*. The first section that fails decides the exit code.
  for (auto [section, opts, what, max] :
       {std::tuple{&spec.main, &options.main, "Main", kMax24BitSize},
        std::tuple{&spec.sub, &options.sub, "Sub", kMaxSubSize},
        std::tuple{&spec.gps, &options.gps, "GPS", kMax24BitSize}}) {
    if (const int code = LoadSection(*opts, what, max, *section); code != kExitOk) {
      return code;
    }
  }
  if (!options.sound.empty()) {
    auto sound = ReadInput(options.sound, "sound");
    if (!sound) {
      return kExitFileError;
    }
    // The data must have room for the version block at its end and consist of whole 4-byte units:
    // 4096 bytes pass, 4098 do not. The last test keeps the length within 32 bits.
    if (sound->size() < orvan::kSoundVersionBlockSize || sound->size() % 4 != 0 ||
        sound->size() > 0xFFFFFFFFu) {
      std::cerr << "orvan-fwimage: the sound file '" << options.sound << "' is " << sound->size()
                << " bytes; sound data must be a multiple of 4 bytes and at least 12 bytes "
                   "(its last 12 bytes are the version block)\n";
      return kExitFileError;
    }
    spec.sound = std::move(*sound);
  }
  return Write(options.output, spec);
}

int RunSample(const SampleOptions& options) {
  orvan::ImageSpec spec;
  spec.modelCode = static_cast<std::uint8_t>(options.model);
  // Either zero gives an unset section. From the command line only the version can be 0, because
  // the size options start at 1.
  auto make = [](int version, std::size_t size, std::uint32_t seed) {
    std::optional<orvan::SectionSpec> section;
    if (version != 0 && size != 0) {
      section = orvan::PatternSection(size, static_cast<std::uint16_t>(version), seed);
    }
    return section;
  };
  // The seeds are fixed and differ by section, so repeating a command asks for the same patterns
  // again.
  spec.main = make(options.mainVersion, options.mainSize, 1);
  spec.sub = make(options.subVersion, options.subSize, 2);
  spec.gps = make(options.gpsVersion, options.gpsSize, 3);
  // This tests whether the option was given, not its value: a sound version of 0 still adds sound
  // data.
  if (options.soundVersion) {
    spec.sound =
        orvan::MakeSoundData(options.soundSize, static_cast<std::uint16_t>(*options.soundVersion));
  }
  return Write(options.output, spec);
}

void AddSectionOptions(CLI::App& command, SectionOptions& options, const std::string& name,
                       const std::string& label) {
  // CLI11 keeps references to the fields of options and writes them during parsing, so the struct
  // must outlive the parse. The name and label are only copied into option names and help texts.
  auto* file = command.add_option("--" + name, options.file,
                                  "Raw " + label +
                                      " firmware file (the section is left out "
                                      "when not given)");
  auto* version =
      command
          .add_option("--" + name + "-version", options.version,
                      label + " version number, 1 to 1023 (shown as version/100: 123 is 1.23)")
          ->check(CLI::Range(1, 1023));
  // The dependency runs both ways: a file without its version, or a version without its file, is a
  // usage error and ends with exit code 2. LoadSection therefore never sees a file with the
  // default version 0.
  file->needs(version);
  version->needs(file);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "orvan-fwimage: writes firmware image files (*.bin) for the Orvan Aulo FW Update Tool.\n"
      "An image holds a 12-byte header, an optional sound header, the Main, Sub and GPS\n"
      "sections (each padded to the next multiple of 512 above its length and followed by a\n"
      "9-byte trailer with its version and tag) and optional sound data stored in transformed\n"
      "form.\n\n"
      "Exit codes: 0 written; 1 an input file cannot be read or used, or the output cannot be\n"
      "written; 2 wrong command line (unknown option, value out of range).",
      "orvan-fwimage"};
  app.set_version_flag("--version", orvan::VersionLine("orvan-fwimage"),
                       "Print the program's version and exit");
  // Exactly one subcommand must be given; the choice between the two commands at the end of main
  // relies on it.
  app.require_subcommand(1);

  // Declared here so that it lives through both the parse, which fills it, and RunBuild, which
  // reads it.
  BuildOptions build;
  auto* buildCommand = app.add_subcommand(
      "build",
      "Build an image from raw section files.\n"
      "Example: orvan-fwimage build -o fw.bin --main main.bin --main-version 123 \\\n"
      "           --sub sub.bin --sub-version 45 --gps gps.bin --gps-version 7 --sound snd.bin");
  buildCommand->add_option("-o,--output", build.output, "Image file to write")->required();
  buildCommand
      ->add_option("--model", build.model,
                   "Model code in the Main trailer, 0 to 63 (3 is the Aulo, the only model the "
                   "\"Open\" button accepts)")
      ->check(CLI::Range(0, 63))
      ->capture_default_str();
  AddSectionOptions(*buildCommand, build.main, "main", "Main");
  AddSectionOptions(*buildCommand, build.sub, "sub", "Sub");
  AddSectionOptions(*buildCommand, build.gps, "gps", "GPS");
  buildCommand->add_option(
      "--sound", build.sound,
      "Sound data file as the device is to receive it (a multiple of 4 bytes, at least 12);\n"
      "its last 12 bytes are the version block, whose first two bytes hold the sound version\n"
      "(little-endian). The image stores the data in transformed form.");

  SampleOptions sample;
  auto* sampleCommand = app.add_subcommand(
      "sample",
      "Write a sample image from generated pattern data (Main 1.23, Sub 0.45, GPS 0.07 by "
      "default). A version of 0 leaves the section out.");
  sampleCommand->add_option("-o,--output", sample.output, "Image file to write")->required();
  sampleCommand->add_option("--model", sample.model, "Model code of the Main trailer, 0 to 63")
      ->check(CLI::Range(0, 63))
      ->capture_default_str();
  // The options bind to the fields of sample behind these pointers, which outlast the loop. The
  // loop's own copies and the string n may go after each pass.
  for (auto [name, version, size] : {std::tuple{"main", &sample.mainVersion, &sample.mainSize},
                                     std::tuple{"sub", &sample.subVersion, &sample.subSize},
                                     std::tuple{"gps", &sample.gpsVersion, &sample.gpsSize}}) {
    const std::string n = name;
    sampleCommand
        ->add_option("--" + n + "-version", *version,
                     "Version number of the " + n + " section, 0 (left out) or 1 to 1023")
        ->check(CLI::Range(0, 1023))
        ->capture_default_str();
    sampleCommand->add_option("--" + n + "-size", *size, "Length of the " + n + " data in bytes")
        ->check(CLI::Range(std::size_t{1}, kMax24BitSize))
        ->capture_default_str();
  }
  sampleCommand
      ->add_option("--sound-version", sample.soundVersion,
                   "Add sound data carrying this sound version, 0 to 65535 (no sound data "
                   "when not given)")
      ->check(CLI::Range(0, 65535));
  sampleCommand
      ->add_option("--sound-size", sample.soundSize,
                   "Length of the sound data in bytes, a multiple of 4, at least 12")
      ->check(CLI::Range(std::size_t{12}, std::size_t{0x7FFFFFFF}))
      ->check([](const std::string& text) -> std::string {
        // An empty result accepts the value. The number must take up the whole text: "4096"
        // passes, "4098" leaves a remainder of 2, and "12x" fails because parsing stops at the x.
        std::size_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        const bool whole = error == std::errc{} && end == text.data() + text.size();
        return whole && value % 4 == 0 ? "" : "must be a multiple of 4";
      })
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also reports --help and --version by throwing, with code 0. exit prints the fitting
    // text, and every other code is folded into the single usage code.
    const int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (buildCommand->parsed()) {
    return RunBuild(build);
  }
  // With one subcommand required, a parse that did not select build must have selected sample.
  return RunSample(sample);
}
