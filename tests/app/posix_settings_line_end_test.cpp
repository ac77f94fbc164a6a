// POSIX: the settings file is written with LF line ends; a file that already has CRLF (copied from
// Windows) keeps them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/settings_file.h"
#include "support/temp_dir.h"

namespace orvan {
namespace {

TEST(SettingsLineEndTest, WritesThePlatformsLineEndAndReadsEither) {
  struct Case {
    const char* name;
    std::string before;  // empty: no file yet
    std::string after;
  };
  const Case cases[] = {
      {"a new file", "", "[latest_file]\nFILE_PATH=a.bin\n"},
      {"a file with LF line ends keeps them", "[latest_file]\nFILE_NAME=x\n",
       "[latest_file]\nFILE_NAME=x\nFILE_PATH=a.bin\n"},
      {"a file with CRLF line ends keeps them", "[latest_file]\r\nFILE_NAME=x\r\n",
       "[latest_file]\r\nFILE_NAME=x\r\nFILE_PATH=a.bin\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.File("settings.ini");
    if (!c.before.empty())
      std::ofstream(path, std::ios::binary) << c.before;
    const SettingsFile settings(path);
    if (!c.before.empty()) {
      EXPECT_EQ(settings.GetString("latest_file", "FILE_NAME", " ", 254), "x");
    }
    ASSERT_TRUE(settings.WriteString("latest_file", "FILE_PATH", "a.bin"));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), c.after);
    EXPECT_EQ(settings.GetString("latest_file", "FILE_PATH", " ", 259), "a.bin");
  }
}

}  // namespace
}  // namespace orvan
