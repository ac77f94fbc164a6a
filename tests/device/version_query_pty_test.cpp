// The version query against the simulated device: what each reply leaves in the labels, the
// tool state and the device's log of commands.
#include <gtest/gtest.h>

#include "app/view_events.h"
#include "device/version_query.h"
#include "simulated_device.h"
#include "version_query_cases.h"

namespace orvan::test {
namespace {

class VersionQueryTest : public SimulatedDeviceTest,
                         public ::testing::WithParamInterface<QueryCase> {};

TEST_P(VersionQueryTest, StoresShowsAndReports) {
  const QueryCase& c = GetParam();
  Attach(c.config);
  state_.deviceModel.store(3);  // a query starts from "model not read"
  ViewEvents events(view_);
  EXPECT_EQ(QueryDeviceVersions(state_.port, state_, events), c.result);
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

// The whole table runs in memory (tests/protocol); a few cases run here end to end.
INSTANTIATE_TEST_SUITE_P(Replies, VersionQueryTest,
                         ::testing::ValuesIn(QueryCases({"AuloReadInFull", "MainFailsTwice"})),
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
