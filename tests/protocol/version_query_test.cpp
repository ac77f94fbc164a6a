// The version query against the simulator's device in memory: every reply of the table the
// pseudo-terminal tests run a few cases of, in what it leaves in the tool state and what the
// device was asked.
#include <gtest/gtest.h>

#include "app/view_events.h"
#include "device/version_query.h"
#include "device/version_query_cases.h"
#include "memory_device_fixture.h"
#include "serial/protocol.h"
#include "serial/serial_port.h"

namespace orvan::test {
namespace {

class VersionQueryInMemoryTest : public MemoryDeviceTest,
                                 public ::testing::WithParamInterface<QueryCase> {};

TEST_P(VersionQueryInMemoryTest, StoresAndReports) {
  const QueryCase& c = GetParam();
  Attach(c.config);
  state_->deviceModel.store(3);  // a query starts from "model not read"
  ViewEvents events(view_);
  EXPECT_EQ(QueryDeviceVersions(state_->port, *state_, events), c.result);
  EXPECT_EQ(state_->deviceMainVersion.Get(), c.main);
  EXPECT_EQ(state_->deviceSubVersion.Get(), c.sub);
  EXPECT_EQ(state_->deviceGpsVersion.Get(), c.gps);
  EXPECT_EQ(state_->deviceModel.load(), c.deviceModel);
  EXPECT_EQ(state_->deviceMainModelCode.load(), c.mainModelCode);
  EXPECT_EQ(Commands(), c.commands) << ::testing::PrintToString(device_->Stats().errors);
  EXPECT_FALSE(state_->port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Replies, VersionQueryInMemoryTest, ::testing::ValuesIn(QueryCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The search for the device's beacon: found on its port, or not, as the beacon comes.
struct SearchCase {
  const char* name;
  std::vector<const char*> faults;
  bool found;
};

class SearchInMemoryTest : public MemoryDeviceTest,
                           public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchInMemoryTest, FindsTheBeaconOrNot) {
  const SearchCase& c = GetParam();
  sim::SimConfig config;
  for (const char* fault : c.faults) {
    config.faults.push_back(Fault(fault));
  }
  Attach(config);
  const LinkResult found = state_->port.FindDevicePort(wire::kBeacon, wire::kSearchBaud, 1);
  EXPECT_EQ(found == LinkOk, c.found) << static_cast<int>(found);
  if (c.found) {
    EXPECT_EQ(state_->port.LastPort(), "MEM0");
  }
}

INSTANTIATE_TEST_SUITE_P(Beacons, SearchInMemoryTest,
                         ::testing::Values(SearchCase{"Beacon", {}, true},
                                           SearchCase{"Silent", {"beacon:silence"}, false},
                                           SearchCase{"WrongByte", {"beacon:wrong"}, false},
                                           SearchCase{"StrayByteFirst", {"beacon:stray"}, false},
                                           SearchCase{"Doubled", {"beacon:double"}, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace orvan::test
