#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvan {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvan_settings_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "settings.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string Content() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(SettingsFileTest, EnsureExistsCreatesAnEmptyFileAndKeepsAnExistingOne) {
  SettingsFile settings(path_);
  ASSERT_TRUE(settings.EnsureExists());
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(Content(), "");

  Write("[a]\nk=v\n");
  ASSERT_TRUE(settings.EnsureExists());
  EXPECT_EQ(Content(), "[a]\nk=v\n");

  EXPECT_FALSE(SettingsFile((dir_ / "missing" / "x.ini").string()).EnsureExists());
}

TEST_F(SettingsFileTest, ReadsWithPrivateProfileRules) {
  Write(
      "; comment\r\n"
      "[Other]\r\n"
      "FILE_PATH=wrong\r\n"
      "[Latest_File]\r\n"
      "  file_path =  C:\\img\\a.bin  \r\n"
      "FILE_NAME=\"  spaced  \"\r\n"
      "empty=\r\n"
      "[logging]\r\n"
      "log enabled=12abc\r\n"
      "neg=-7\r\n"
      "word=yes\r\n"
      "[latest_file]\r\n"
      "later=ignored\r\n");
  SettingsFile settings(path_);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"latest_file", "FILE_PATH", "C:\\img\\a.bin"},  // case-insensitive, blanks trimmed
      {"LATEST_FILE", "file_name", "  spaced  "},      // one pair of quotes stripped
      {"latest_file", "empty", ""},                    // present but empty: not the default
      {"latest_file", "later", " "},                   // only the first section counts
      {"latest_file", "missing", " "},
      {"missing", "FILE_PATH", " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings.GetString(c.section, c.key, " ", 259), c.expected)
        << c.section << "/" << c.key;
  }
  EXPECT_EQ(settings.GetInt("logging", "log enabled", 0), 12);
  EXPECT_EQ(settings.GetInt("logging", "neg", 0), -7);
  EXPECT_EQ(settings.GetInt("logging", "word", 5), 0);
  EXPECT_EQ(settings.GetInt("logging", "missing", 5), 5);
  EXPECT_EQ(SettingsFile((dir_ / "none.ini").string()).GetString("a", "b", "dflt", 259), "dflt");
}

TEST_F(SettingsFileTest, GetStringCutsToTheBufferSize) {
  const std::string longPath(300, 'p');
  const std::string longName(300, 'n');
  Write("[latest_file]\nFILE_PATH=" + longPath + "\nFILE_NAME=" + longName + "\n");
  SettingsFile settings(path_);
  EXPECT_EQ(settings.GetString("latest_file", "FILE_PATH", " ", 259), std::string(259, 'p'));
  EXPECT_EQ(settings.GetString("latest_file", "FILE_NAME", " ", 254), std::string(254, 'n'));
  EXPECT_EQ(settings.GetString("latest_file", "missing", "abcdef", 3), "abc");
}

TEST_F(SettingsFileTest, WriteKeepsEverythingElseAndReplacesTheKey) {
  Write(
      "; keep me\r\n"
      "[logging]\r\n"
      "log enabled=1\r\n"
      "\r\n"
      "[LATEST_FILE]\r\n"
      "File_Path=old\r\n"
      "; inner comment\r\n"
      "\r\n"
      "[tail]\r\n"
      "x=y");
  SettingsFile settings(path_);
  ASSERT_TRUE(settings.WriteString("latest_file", "FILE_PATH", "/new/a.bin"));
  ASSERT_TRUE(settings.WriteString("latest_file", "FILE_NAME", "a.bin"));
  ASSERT_TRUE(settings.WriteString("fresh", "k", "v"));
  EXPECT_EQ(Content(),
            "; keep me\r\n"
            "[logging]\r\n"
            "log enabled=1\r\n"
            "\r\n"
            "[LATEST_FILE]\r\n"
            "FILE_PATH=/new/a.bin\r\n"
            "; inner comment\r\n"
            "FILE_NAME=a.bin\r\n"
            "\r\n"
            "[tail]\r\n"
            "x=y\r\n"
            "[fresh]\r\n"
            "k=v\r\n");
  EXPECT_EQ(settings.GetInt("logging", "log enabled", 0), 1);
}

TEST_F(SettingsFileTest, WriteCreatesTheFileAndLeavesNoTemporaryBehind) {
  SettingsFile settings(path_);
  ASSERT_TRUE(settings.WriteString("latest_file", "FILE_PATH", "/x/y.bin"));
  EXPECT_EQ(Content(), "[latest_file]\nFILE_PATH=/x/y.bin\n");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_))
    ++files;
  EXPECT_EQ(files, 1);

  EXPECT_FALSE(SettingsFile((dir_ / "no_dir" / "s.ini").string()).WriteString("a", "b", "c"));
}

TEST_F(SettingsFileTest, ValuesRoundTripAndLineBreaksCannotAddKeysOrSections) {
  SettingsFile settings(path_);
  struct Case {
    std::string written;
    std::string readBack;
  };
  const Case cases[] = {
      {"plain.bin", "plain.bin"},
      {" lead and trail ", " lead and trail "},
      {"\"quoted\"", "\"quoted\""},
      {"a=b;c", "a=b;c"},
      {"evil.bin\r\n[latest_file]\r\nFILE_NAME=x", "evil.bin"},
      {"cut\nFILE_NAME=y", "cut"},
      {"cr\rz", "cr"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(settings.WriteString("latest_file", "FILE_PATH", c.written));
    EXPECT_EQ(settings.GetString("latest_file", "FILE_PATH", "-", 259), c.readBack) << c.written;
    EXPECT_EQ(settings.GetString("latest_file", "FILE_NAME", "-", 259), "-") << c.written;
  }
  EXPECT_EQ(Content(), "[latest_file]\nFILE_PATH=cr\n");
  EXPECT_FALSE(settings.WriteString("latest_file", "bad\nkey", "v"));
  EXPECT_FALSE(settings.WriteString("bad]section", "k", "v"));
}

}  // namespace
}  // namespace orvan
