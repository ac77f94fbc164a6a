// The version query against the simulated device: what each reply leaves in the labels, the
// tool state and the device's log of commands.
#include <gtest/gtest.h>

#include "device/version_query.h"
#include "simulated_device.h"
#include "ui/view_events.h"

namespace orvan::test {
namespace {

using sim::FaultKind;
using sim::FaultPoint;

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

sim::SimConfig Device(std::uint8_t model, std::uint16_t main, std::uint16_t sub, std::uint16_t gps,
                      std::vector<sim::Fault> faults = {}) {
  sim::SimConfig config;
  config.modelCode = model;
  config.mainVersion = main;
  config.subVersion = sub;
  config.gpsVersion = gps;
  config.faults = std::move(faults);
  return config;
}

const std::vector<std::string> kAllOnce{"KNV", "KDV", "VWG"};
const std::vector<std::string> kMainTwice{"KNV", "KNV", "KDV", "VWG"};

std::vector<QueryCase> Cases() {
  return {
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
}

class VersionQueryTest : public SimulatedDeviceTest,
                         public ::testing::WithParamInterface<QueryCase> {};

TEST_P(VersionQueryTest, StoresShowsAndReports) {
  const QueryCase& c = GetParam();
  Attach(c.config);
  state_.deviceModel.store(3);  // a query starts from "model not read"
  EXPECT_EQ(QueryDeviceVersions(state_, view_), c.result);
  EXPECT_EQ(view_.Described(),
            Joined({c.labels, QueryEnd(c.result == VersionQueryResult::MainRead)}))
      << ::testing::PrintToString(Commands());
  EXPECT_EQ(state_.deviceMainVersion.Get(), c.main);
  EXPECT_EQ(state_.deviceSubVersion.Get(), c.sub);
  EXPECT_EQ(state_.deviceGpsVersion.Get(), c.gps);
  EXPECT_EQ(state_.deviceModel.load(), c.deviceModel);
  EXPECT_EQ(state_.deviceMainModelCode.load(), c.mainModelCode);
  EXPECT_EQ(Commands(), c.commands) << ::testing::PrintToString(sim_->Stats().errors);
  EXPECT_FALSE(state_.port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Replies, VersionQueryTest, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DeviceLabelSetters, ZeroShowsPlaceholdersAndOddTextsLeaveTheLabel) {
  RecordingView view;
  ViewEvents events(view);
  events.OnVersionRead({Section::Main, "0", std::nullopt});
  events.OnVersionRead({Section::Sub, "0", std::nullopt});
  events.OnVersionRead({Section::Gps, "0", std::nullopt});
  events.OnVersionRead({Section::Gps, "12345", std::nullopt});  // no display form: label kept
  events.OnVersionRead({Section::Sub, "9", std::nullopt});
  EXPECT_EQ(view.Described(),
            (std::vector<std::string>{"text 1006 _.__", "text 1012 ___", "text 1011 _.__",
                                      "text 1007 _.__", "text 1011 0.09"}));
}

}  // namespace
}  // namespace orvan::test
