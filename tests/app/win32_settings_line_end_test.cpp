// Windows: the settings file is written with CRLF line ends, as the platform's profile functions
// write it and Notepad expects; a file that has LF line ends (an older version's, or one edited
// elsewhere) is read as it is and takes CRLF on its first write.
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
      {"a new file", "", "[latest_file]\r\nFILE_PATH=a.bin\r\n"},
      {"a file with LF line ends takes CRLF", "[latest_file]\nFILE_NAME=x\n",
       "[latest_file]\r\nFILE_NAME=x\r\nFILE_PATH=a.bin\r\n"},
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
