// The settings file is written with the platform's line end (CRLF on Windows, as its profile
// functions write it and Notepad expects; LF elsewhere); a file that has CRLF keeps them, and a
// file with LF line ends is read as it is and takes the platform's on its first write.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/settings_file.h"
#include "support/settings_lines.h"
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
      {"a new file", "", test::SettingsLines("[latest_file]\nFILE_PATH=a.bin\n")},
      {"a file with LF line ends takes the platform's", "[latest_file]\nFILE_NAME=x\n",
       test::SettingsLines("[latest_file]\nFILE_NAME=x\nFILE_PATH=a.bin\n")},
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
