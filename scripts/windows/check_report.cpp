// Checks orvan-devsim's JSON report after an end-to-end update: each part named on the command
// line (Main, Sub, GPS, Sound) was received, accepted and equal to the expected image byte for
// byte, and the device saw no protocol error. Exit 0 when all holds.
//
// Build: g++ -std=c++20 -O2 -o check_report check_report.cpp   (nlohmann-json3-dev)
// CMake builds it too, as check_devsim_report, for the dialog's end-to-end test.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: check_report REPORT.json PART...\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  const nlohmann::json report = nlohmann::json::parse(file, nullptr, false);
  if (report.is_discarded() || !report.is_object()) {
    std::cerr << "check_report: " << argv[1] << " is not a JSON report\n";
    return 1;
  }
  bool ok = true;
  for (int i = 2; i < argc; ++i) {
    const std::string part = argv[i];
    bool found = false;
    for (const auto& upload : report.value("uploads", nlohmann::json::array())) {
      if (upload.value("part", "") != part) {
        continue;
      }
      found = true;
      const bool accepted = upload.value("accepted", false);
      const bool matches =
          upload["matchesImage"].is_boolean() && upload["matchesImage"].get<bool>();
      std::cout << part << ": " << upload.value("bytes", 0) << " bytes, crc32 "
                << upload.value("crc32", "?") << ", " << (accepted ? "accepted" : "NOT accepted")
                << ", " << (matches ? "matches the image" : "DOES NOT match the image") << "\n";
      ok = ok && accepted && matches;
    }
    if (!found) {
      std::cout << part << ": NOT received\n";
      ok = false;
    }
  }
  const int protocolErrors = report.value("protocolErrors", -1);
  std::cout << "protocol errors: " << protocolErrors << "\n";
  return ok && protocolErrors == 0 ? 0 : 1;
}
