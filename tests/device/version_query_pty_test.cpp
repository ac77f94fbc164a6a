// The version query against the simulated device: what each reply leaves in the labels, the
// tool state and the device's log of commands.
#include <gtest/gtest.h>

#include "device/version_query.h"
#include "simulated_device.h"

namespace orvan::test {
namespace {

using sim::FaultKind;
using sim::FaultPoint;

struct QueryCase {
  const char* name;
  sim::SimConfig config;
  std::vector<std::string> labels;  // calls between the start and the end of the query
  int result;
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
      {"AuloReadInFull",
       Device(3, 123, 1023, 7),
       {"text 1006 1.23", "text 1012 Aulo", "text 1011 10.23", "text 1007 0.07"},
       1,
       "123",
       "1023",
       "7",
       3,
       3,
       kAllOnce},
      {"OtherModelIsUnknown",
       Device(5, 100, 100, 100),
       {"text 1006 1.00", "text 1012 ??", "text 1011 1.00", "text 1007 1.00"},
       1,
       "100",
       "100",
       "100",
       0,
       5,
       kAllOnce},
      // Version 0 spends the repeat: the failing Sub item is not asked twice.
      {"MainVersionZero",
       Device(3, 0, 100, 100, {FaultAt(FaultPoint::ReplyWord, FaultKind::Silence, "KDV", 1)}),
       {"text 1006 _.__", "text 1012 ___", "text 1011 _.__", "text 1007 1.00"},
       0,
       "0",
       "0",
       "100",
       0,
       -1,
       kAllOnce},
      {"MainFailsTwice",
       Device(3, 100, 100, 100,
              {FaultAt(FaultPoint::ReplyWord, FaultKind::Silence, "KNV", 2),
               FaultAt(FaultPoint::ReplyWord, FaultKind::Silence, "KDV", 1)}),
       {"text 1006 _.__", "text 1012 ___", "text 1011 _.__", "text 1007 1.00"},
       0,
       "0",
       "0",
       "100",
       0,
       -1,
       kMainTwice},
      // A wrong reply word is refused and the item repeated once; the next failure is final.
      {"MainRepeatedOnceThenRead",
       Device(3, 100, 200, 300,
              {FaultAt(FaultPoint::ReplyWord, FaultKind::WrongBytes, "KNV", 1),
               FaultAt(FaultPoint::ValueAck, FaultKind::Silence, "VWG", 1)}),
       {"text 1006 1.00", "text 1012 Aulo", "text 1011 2.00", "text 1007 _.__"},
       1,
       "100",
       "200",
       "0",
       3,
       3,
       kMainTwice},
      {"SubAndGpsFailMainRead",
       Device(3, 100, 100, 100,
              {FaultAt(FaultPoint::EndAck, FaultKind::Silence, "KDV", 2),
               FaultAt(FaultPoint::ReplyWord, FaultKind::Silence, "VWG", 1)}),
       {"text 1006 1.00", "text 1012 Aulo", "text 1011 _.__", "text 1007 _.__"},
       1,
       "100",
       "0",
       "0",
       3,
       3,
       {"KNV", "KDV", "KDV", "VWG"}},
  };
}

class VersionQueryTest : public SimulatedDeviceTest,
                         public ::testing::WithParamInterface<QueryCase> {};

TEST_P(VersionQueryTest, StoresShowsAndReports) {
  const QueryCase& c = GetParam();
  Attach(c.config);
  state_.deviceModel.store(3);  // a query starts from "model not read"
  EXPECT_EQ(QueryDeviceVersions(state_, view_), c.result);
  EXPECT_EQ(view_.Described(), Joined({c.labels, QueryEnd(c.result == 1)}))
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
  ShowDeviceMainVersion(view, "0");
  ShowDeviceSubVersion(view, "0");
  ShowDeviceGpsVersion(view, "0");
  ShowDeviceGpsVersion(view, "12345");  // no display form: the label keeps its text
  ShowDeviceSubVersion(view, "9");
  EXPECT_EQ(view.Described(),
            (std::vector<std::string>{"text 1006 _.__", "text 1012 ___", "text 1011 _.__",
                                      "text 1007 _.__", "text 1011 0.09"}));
}

}  // namespace
}  // namespace orvan::test
