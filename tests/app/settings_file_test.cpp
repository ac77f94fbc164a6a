#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include "support/fifo_watchdog.h"
#endif
#include "support/settings_lines.h"
#include "support/temp_dir.h"

namespace orvan {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.File("settings.ini"); }

  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string Content() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  test::TempDir dir_;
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

  EXPECT_FALSE(SettingsFile((dir_.path() / "missing" / "x.ini").string()).EnsureExists());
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
      {.section = "latest_file",
       .key = "FILE_PATH",
       .expected = "C:\\img\\a.bin"},  // case-insensitive, blanks trimmed
      {.section = "LATEST_FILE",
       .key = "file_name",
       .expected = "  spaced  "},  // one pair of quotes stripped
      {.section = "latest_file",
       .key = "empty",
       .expected = ""},  // present but empty: not the default
      {.section = "latest_file", .key = "later", .expected = " "},  // only the first section counts
      {.section = "latest_file", .key = "missing", .expected = " "},
      {.section = "missing", .key = "FILE_PATH", .expected = " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings.GetString(c.section, c.key, " ", 259), c.expected)
        << c.section << "/" << c.key;
  }
  EXPECT_EQ(settings.GetInt("logging", "log enabled", 0), 12);
  EXPECT_EQ(settings.GetInt("logging", "neg", 0), -7);
  EXPECT_EQ(settings.GetInt("logging", "word", 5), 0);
  EXPECT_EQ(settings.GetInt("logging", "missing", 5), 5);
  EXPECT_EQ(SettingsFile((dir_.path() / "none.ini").string()).GetString("a", "b", "dflt", 259),
            "dflt");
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
  EXPECT_EQ(Content(), test::SettingsLines("[latest_file]\nFILE_PATH=/x/y.bin\n"));
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path()))
    ++files;
  EXPECT_EQ(files, 1);

  EXPECT_FALSE(
      SettingsFile((dir_.path() / "no_dir" / "s.ini").string()).WriteString("a", "b", "c"));
}

TEST_F(SettingsFileTest, ValuesRoundTripAndLineBreaksCannotAddKeysOrSections) {
  SettingsFile settings(path_);
  struct Case {
    std::string written;
    std::string readBack;
  };
  const Case cases[] = {
      {.written = "plain.bin", .readBack = "plain.bin"},
      {.written = " lead and trail ", .readBack = " lead and trail "},
      {.written = "\"quoted\"", .readBack = "\"quoted\""},
      {.written = "a=b;c", .readBack = "a=b;c"},
      {.written = "evil.bin\r\n[latest_file]\r\nFILE_NAME=x", .readBack = "evil.bin"},
      {.written = "cut\nFILE_NAME=y", .readBack = "cut"},
      {.written = "cr\rz", .readBack = "cr"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(settings.WriteString("latest_file", "FILE_PATH", c.written));
    EXPECT_EQ(settings.GetString("latest_file", "FILE_PATH", "-", 259), c.readBack) << c.written;
    EXPECT_EQ(settings.GetString("latest_file", "FILE_NAME", "-", 259), "-") << c.written;
  }
  EXPECT_EQ(Content(), test::SettingsLines("[latest_file]\nFILE_PATH=cr\n"));
  EXPECT_FALSE(settings.WriteString("latest_file", "bad\nkey", "v"));
  EXPECT_FALSE(settings.WriteString("bad]section", "k", "v"));
}

// As the platform's profile functions do, a write leaves a read-only file as it is and fails.
TEST_F(SettingsFileTest, AReadOnlyFileIsLeftUnchangedAndTheWriteFails) {
  Write("[latest_file]\nFILE_PATH=old\n");
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(path_, readOnly);
  SettingsFile settings(path_);
  EXPECT_FALSE(settings.WriteString("latest_file", "FILE_PATH", "new"));
  EXPECT_FALSE(settings.WriteStrings("latest_file", {{"FILE_PATH", "new"}, {"FILE_NAME", "n"}}));
  EXPECT_EQ(Content(), "[latest_file]\nFILE_PATH=old\n");
#if !defined(_WIN32)
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, readOnly);
#endif
  fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);  // for the clean-up
}

TEST_F(SettingsFileTest, SeveralKeysGoInOneWrite) {
  Write("[latest_file]\nFILE_NAME=old.bin\nother=1\n");
  SettingsFile settings(path_);
  ASSERT_TRUE(
      settings.WriteStrings("latest_file", {{"FILE_PATH", "/new/a.bin"}, {"FILE_NAME", "a.bin"}}));
  EXPECT_EQ(Content(),
            test::SettingsLines("[latest_file]\nFILE_NAME=a.bin\nother=1\nFILE_PATH=/new/a.bin\n"));
  EXPECT_FALSE(settings.WriteStrings("latest_file", {{"ok", "1"}, {"bad=key", "2"}}));
  EXPECT_EQ(settings.GetString("latest_file", "ok", "-", 259), "-");  // nothing of it written
}

#if !defined(_WIN32)
TEST_F(SettingsFileTest, AWriteKeepsTheModeAndWritesThroughASymbolicLink) {
  Write("[a]\nk=old\n");
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A link in another folder, to the file; and a link to a file that does not exist yet.
  const fs::path links = dir_.path() / "links";
  fs::create_directory(links);
  const fs::path link = links / "settings.ini";
  fs::create_symlink(path_, link);
  const fs::path dangling = links / "later.ini";
  fs::create_symlink(dir_.path() / "later.ini", dangling);

  ASSERT_TRUE(SettingsFile(link.string()).WriteString("a", "k", "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Content(), "[a]\nk=new\n");
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  ASSERT_TRUE(SettingsFile(dangling.string()).WriteString("b", "k", "v"));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(test::ReadText((dir_.path() / "later.ini").string()), "[b]\nk=v\n");
  // Only the two links are in their folder: no temporary file was left there.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(links))
    ++entries;
  EXPECT_EQ(entries, 2);
}
#endif

// An editor's UTF-8 byte-order mark is no part of the first section's name, and a write keeps
// it, with the file's own line ends.
TEST_F(SettingsFileTest, AByteOrderMarkIsSkippedOnReadingAndKeptOnWriting) {
  Write("\xEF\xBB\xBF[latest_file]\r\nFILE_PATH=/img/a.bin\r\n");
  SettingsFile settings(path_);
  EXPECT_EQ(settings.GetString("latest_file", "FILE_PATH", "-", 259), "/img/a.bin");
  ASSERT_TRUE(settings.WriteString("latest_file", "FILE_NAME", "a.bin"));
  EXPECT_EQ(Content(), "\xEF\xBB\xBF[latest_file]\r\nFILE_PATH=/img/a.bin\r\nFILE_NAME=a.bin\r\n");
}

// Only the first 64 KiB are read: a key in them is found, a key on the line the limit cuts or
// beyond it reads as absent. The write would have to drop what was not read, so it fails and
// leaves the file as it is.
TEST_F(SettingsFileTest, OnlyTheFirst64KiBOfALargeFileAreRead) {
  constexpr std::size_t kLimit = 64 * 1024;
  std::string content = "[latest_file]\nFILE_PATH=/img/near.bin\n";
  std::string filler(100, 'x');  // a comment line of 100 bytes
  filler.front() = ';';
  filler.back() = '\n';
  while (content.size() + filler.size() < kLimit - 20) {
    content += filler;
  }
  content += "FILE_NAME=";  // a line across the limit
  content.append(100, 'n');
  content += '\n';
  ASSERT_LT(content.size() - 100, kLimit);
  ASSERT_GT(content.size(), kLimit);
  content += "[logging]\nlog enabled=5\n";
  while (content.size() < 1024 * 1024) {
    content += filler;
  }
  Write(content);
  SettingsFile settings(path_);
  EXPECT_EQ(settings.GetString("latest_file", "FILE_PATH", "-", 259), "/img/near.bin");
  EXPECT_EQ(settings.GetString("latest_file", "FILE_NAME", "-", 259), "-");
  EXPECT_EQ(settings.GetInt("logging", "log enabled", 0), 0);
  EXPECT_FALSE(settings.WriteString("latest_file", "FILE_PATH", "/img/new.bin"));
  EXPECT_TRUE(Content() == content);  // (not EXPECT_EQ: a failure would print 2 MiB)
}

#if !defined(_WIN32)
// What is no regular file under the settings name reads as missing at once (a FIFO's open would
// wait for a writer, /dev/zero never ends), is never written and stays what it is.
TEST_F(SettingsFileTest, AFifoADeviceOrAFolderReadsAsMissingAndIsNotWritten) {
  test::FifoWatchdog fifo(dir_.File("fifo.ini"));
  ASSERT_TRUE(fifo.Made());
  const std::string zero = dir_.File("zero.ini");
  fs::create_symlink("/dev/zero", zero);
  const std::string folder = dir_.File("folder.ini");
  fs::create_directory(folder);
  for (const std::string& path : {fifo.path(), zero, folder}) {
    SCOPED_TRACE(path);
    const SettingsFile settings(path);
    EXPECT_TRUE(settings.EnsureExists());  // it exists; nothing is created or opened
    EXPECT_EQ(settings.GetString("latest_file", "FILE_PATH", " ", 259), " ");
    EXPECT_EQ(settings.GetInt("logging", "log enabled", 7), 7);
    EXPECT_FALSE(settings.WriteString("latest_file", "FILE_PATH", "/img/a.bin"));
  }
  EXPECT_EQ(fifo.Rescues(), 0);  // no open waited for a writer
  EXPECT_TRUE(fs::is_fifo(fifo.path()));
  EXPECT_EQ(fs::read_symlink(zero), "/dev/zero");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}
#endif

}  // namespace
}  // namespace orvan
