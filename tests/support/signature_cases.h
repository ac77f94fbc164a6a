// The keys and signatures that tests/support/make_signature_cases.sh makes with the openssl
// command line, for a valid image of the Aulo model (image.bin in the folder) with the
// versions of `orvan-fwimage sample`: Main 1.23, Sub 0.45, GPS 0.07. POSIX builds
// make them once per test program, in a temporary folder; under Wine scripts/test-windows.sh
// makes them and names the folder in ORVAN_SIGNATURE_CASES.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image/image_builder.h"
#include "support/temp_dir.h"

namespace orvan::test {

// The folder, ending in its separator; empty (with a test failure) when there is none.
inline std::string SignatureCasesDir() {
#ifdef _WIN32
  static const std::string dir = [] {
    const char* folder = std::getenv("ORVAN_SIGNATURE_CASES");
    return folder != nullptr ? std::string(folder) + "\\" : std::string();
  }();
  EXPECT_FALSE(dir.empty()) << "ORVAN_SIGNATURE_CASES names no folder of signature cases "
                               "(scripts/test-windows.sh makes them)";
#else
  static TempDir* const folder = new TempDir;  // lives as long as the program
  static const std::string dir = [] {
    ImageSpec spec;
    spec.main = PatternSection(1000, 123, 1);
    spec.sub = PatternSection(700, 45, 2);
    spec.gps = PatternSection(300, 7, 3);
    const std::string image = folder->File("source.bin");
    if (!WriteImageFile(image, BuildImage(spec))) {
      return std::string();
    }
    const std::string command = std::string("bash '") + ORVAN_SIGNATURE_CASES_SCRIPT + "' '" +
                                folder->path().string() + "' '" + image + "'";
    return std::system(command.c_str()) == 0 ? folder->path().string() + "/" : std::string();
  }();
  EXPECT_FALSE(dir.empty()) << "make_signature_cases.sh failed";
#endif
  return dir;
}

}  // namespace orvan::test
