// The version query's table: what each reply of the device leaves in the labels, the tool
// state and the device's log of commands. Shared by the pseudo-terminal tests (a few cases,
// end to end) and the in-memory ones (all of them).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "device/version_query.h"
#include "device_simulator.h"
#include "simulated_device.h"

namespace orvan::test {

struct QueryCase {
  const char* name;
  sim::SimConfig config;
  std::vector<std::string> labels;  // calls between the start and the end of the query
  VersionQueryResult result;
  std::string main, sub, gps;  // ToolState texts afterwards
  std::uint8_t deviceModel;
  int mainModelCode;  // deviceMainModelCode afterwards
  std::vector<std::string> commands;
};

inline sim::SimConfig Device(std::uint8_t model, std::uint16_t main, std::uint16_t sub,
                             std::uint16_t gps, std::vector<sim::Fault> faults = {}) {
  sim::SimConfig config;
  config.modelCode = model;
  config.mainVersion = main;
  config.subVersion = sub;
  config.gpsVersion = gps;
  config.faults = std::move(faults);
  return config;
}

inline const std::vector<std::string> kAllOnce{"KNV", "KDV", "VWG"};
inline const std::vector<std::string> kMainTwice{"KNV", "KNV", "KDV", "VWG"};

// All cases, or those named.
inline std::vector<QueryCase> QueryCases(std::initializer_list<std::string> only = {}) {
  using sim::FaultKind;
  using sim::FaultPoint;
  const std::vector<QueryCase> all = {
      {.name = "AuloReadInFull",
       .config = Device(3, 123, 1023, 7),
       .labels = {"text 1006 1.23", "text 1012 Aulo", "text 1011 10.23", "text 1007 0.07"},
       .result = VersionQueryResult::MainRead,
       .main = "123",
       .sub = "1023",
       .gps = "7",
       .deviceModel = 3,
       .mainModelCode = 3,
       .commands = kAllOnce},
      {.name = "OtherModelIsUnknown",
       .config = Device(5, 100, 100, 100),
       .labels = {"text 1006 1.00", "text 1012 ??", "text 1011 1.00", "text 1007 1.00"},
       .result = VersionQueryResult::MainRead,
       .main = "100",
       .sub = "100",
       .gps = "100",
       .deviceModel = 0,
       .mainModelCode = 5,
       .commands = kAllOnce},
      // Version 0 spends the repeat: the failing Sub item is not asked twice.
      {.name = "MainVersionZero",
       .config =
           Device(3, 0, 100, 100, {FaultAt(FaultPoint::ReplyWord, FaultKind::Silence, "KDV", 1)}),
       .labels = {"text 1006 _.__", "text 1012 ___", "text 1011 _.__", "text 1007 1.00"},
       .result = VersionQueryResult::MainNotRead,
       .main = "0",
       .sub = "0",
       .gps = "100",
       .deviceModel = 0,
       .mainModelCode = -1,
       .commands = kAllOnce},
      {.name = "MainFailsTwice",
       .config = Device(3, 100, 100, 100,
                        {FaultAt(FaultPoint::ReplyWord, FaultKind::Silence, "KNV", 2),
                         FaultAt(FaultPoint::ReplyWord, FaultKind::Silence, "KDV", 1)}),
       .labels = {"text 1006 _.__", "text 1012 ___", "text 1011 _.__", "text 1007 1.00"},
       .result = VersionQueryResult::MainNotRead,
       .main = "0",
       .sub = "0",
       .gps = "100",
       .deviceModel = 0,
       .mainModelCode = -1,
       .commands = kMainTwice},
      // A wrong reply word is refused and the item repeated once; the next failure is final.
      {.name = "MainRepeatedOnceThenRead",
       .config = Device(3, 100, 200, 300,
                        {FaultAt(FaultPoint::ReplyWord, FaultKind::WrongBytes, "KNV", 1),
                         FaultAt(FaultPoint::ValueAck, FaultKind::Silence, "VWG", 1)}),
       .labels = {"text 1006 1.00", "text 1012 Aulo", "text 1011 2.00", "text 1007 _.__"},
       .result = VersionQueryResult::MainRead,
       .main = "100",
       .sub = "200",
       .gps = "0",
       .deviceModel = 3,
       .mainModelCode = 3,
       .commands = kMainTwice},
      {.name = "SubAndGpsFailMainRead",
       .config = Device(3, 100, 100, 100,
                        {FaultAt(FaultPoint::EndAck, FaultKind::Silence, "KDV", 2),
                         FaultAt(FaultPoint::ReplyWord, FaultKind::Silence, "VWG", 1)}),
       .labels = {"text 1006 1.00", "text 1012 Aulo", "text 1011 _.__", "text 1007 _.__"},
       .result = VersionQueryResult::MainRead,
       .main = "100",
       .sub = "0",
       .gps = "0",
       .deviceModel = 3,
       .mainModelCode = 3,
       .commands = {"KNV", "KDV", "KDV", "VWG"}},
  };
  if (only.size() == 0) {
    return all;
  }
  std::vector<QueryCase> picked;
  std::copy_if(all.begin(), all.end(), std::back_inserter(picked), [&](const QueryCase& c) {
    return std::find(only.begin(), only.end(), c.name) != only.end();
  });
  return picked;
}

}  // namespace orvan::test
