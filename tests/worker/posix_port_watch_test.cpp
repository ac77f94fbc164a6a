// The port watch takes each port once per watch: a port that is not there yet is taken when it
// appears, and a second name of a port already taken (a link to the same device node) is not
// taken again, so no device is updated twice in one call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "worker/port_watch.h"

namespace orvan {
namespace {

TEST(PortWatchTest, TakesEachPortOnceWhenItIsThereUnderAnyOfItsNames) {
  test::TempDir dir;
  const std::string first = (dir.path() / "first").string();
  const std::string link = (dir.path() / "link-to-first").string();
  const std::string later = (dir.path() / "later").string();
  std::ofstream(first).put('x');
  std::filesystem::create_symlink(first, link);

  PortWatch watch({first, link, later});
  EXPECT_EQ(watch.TakeNewPorts(), std::vector<std::string>{first});
  EXPECT_FALSE(watch.AllTaken());  // "later" is not there yet

  std::ofstream(later).put('x');
  EXPECT_EQ(watch.TakeNewPorts(), std::vector<std::string>{later});
  EXPECT_TRUE(watch.TakeNewPorts().empty());
  EXPECT_TRUE(watch.AllTaken());
}

}  // namespace
}  // namespace orvan
