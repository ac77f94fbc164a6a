/*
 * Turns the uploads and statistics of a run into indented JSON text. BuildReport() writes one
 * entry per upload, with its checksum from Crc32(), then the counters and errors, and the fault
 * points only if there are some. The ordered JSON type keeps the keys in the order they are
 * assigned here.
 */
#include "devsim_report.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "device_protocol.h"
#include "fault_plan.h"

namespace orvan::sim {
namespace {

std::string SectionName(const std::string& word) {
  const Command* command = FindCommand(word);
  // A word that FindCommand() does not know gives "?" instead of a null dereference.
  return command != nullptr ? std::string(PartName(command->part)) : "?";
}

}  // namespace

std::uint32_t Crc32(const std::vector<std::uint8_t>& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied or masked out without a branch. Empty data skips both loops and gives ~0xFFFFFFFF
      // = 0.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

std::string BuildReport(const std::string& portPath, const std::string& expectedImagePath,
                        const std::vector<ReceivedUpload>& uploads, const SimStats& stats) {
  nlohmann::ordered_json report;
  report["port"] = portPath;
  report["expectedImage"] = expectedImagePath.empty() ? nlohmann::ordered_json()
                                                      : nlohmann::ordered_json(expectedImagePath);
  auto& list = report["uploads"] = nlohmann::ordered_json::array();
  for (const ReceivedUpload& upload : uploads) {
    // Eight hex digits, zero-padded, and the terminating null.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", Crc32(upload.data));
    nlohmann::ordered_json entry;
    entry["command"] = upload.command;
    entry["part"] = SectionName(upload.command);
    entry["announcedBlocks"] = upload.announcedBlocks;
    entry["bytes"] = upload.data.size();
    entry["crc32"] = crc;
    entry["blockRetries"] = upload.blockRetries;
    entry["accepted"] = upload.endAcknowledged;
    // null means that no comparison took place, which differs from false, a comparison that
    // failed.
    entry["matchesImage"] = upload.checkedAgainstImage ? nlohmann::ordered_json(upload.matchesImage)
                                                       : nlohmann::ordered_json();
    list.push_back(entry);
  }
  report["conversations"] = stats.conversations;
  report["beaconAnswers"] = stats.beaconAnswers;
  report["commands"] = stats.commands;
  report["abandoned"] = stats.abandoned;
  report["faultsInjected"] = stats.faultsInjected;
  report["tornBlocks"] = stats.tornBlocks;
  report["protocolErrors"] = stats.protocolErrors;
  report["errors"] = stats.errors;
  if (!stats.faultPoints.empty()) {
    // Each point as the fault that strikes there, KIND left to fill in.
    auto& points = report["faultPoints"] = nlohmann::ordered_json::array();
    for (const FaultPointVisit& reached : stats.faultPoints) {
      // For example, a third visit during "KSU" has occurrence 2 and ends in ":KIND:1:2:KSU";
      // without a command the last field is left out.
      std::string fault = std::string(FaultPointName(reached.point)) +
                          ":KIND:1:" + std::to_string(reached.occurrence);
      if (!reached.command.empty()) {
        fault += ":" + reached.command;
      }
      points.push_back(fault);
    }
  }
  return report.dump(2) + "\n";
}

}  // namespace orvan::sim
