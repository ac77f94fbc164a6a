// The command line and the small rules of the dialog's window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "serial/port_help.h"
#include "window_rules.h"

namespace orvan::win32 {
namespace {

TEST(GuiCommandLine, PortsAreRepeatableAndMistakesAreNamed) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> ports;
    bool help;
    std::string error;  // start of the error, "" for none
    bool version = false;
  };
  const std::vector<Case> cases{
      {{}, {}, false, ""},
      {{"--port", "COM7"}, {"COM7"}, false, ""},
      {{"--port", "COM3", "--port=COM12", "--port", "\\\\.\\COM4"},
       {"COM3", "COM12", "\\\\.\\COM4"},
       false,
       ""},
      {{"--help"}, {}, true, ""},
      {{"/?"}, {}, true, ""},
      {{"--version"}, {}, false, "", true},
      {{"--port", "/dev/ttyUSB0"}, {"/dev/ttyUSB0"}, false, ""},  // no Windows-style option
      {{"--port", "--help"}, {}, false, "--port: needs a port name"},
      {{"--port"}, {}, false, "--port: 1 required NAME missing"},
      {{"--port="}, {}, false, "--port: 1 required NAME missing"},
      {{"--ports", "COM1"}, {}, false, "The following arguments were not expected"},
      {{"image.bin"}, {}, false, "The following argument was not expected: image.bin"},
  };
  for (const Case& c : cases) {
    const GuiCommandLine parsed = ParseGuiCommandLine(c.arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(parsed.help, c.help);
    EXPECT_EQ(parsed.version, c.version);
    if (c.error.empty()) {
      EXPECT_EQ(parsed.error, "");
      EXPECT_EQ(parsed.ports, c.ports);
    } else {
      EXPECT_EQ(parsed.error.substr(0, c.error.size()), c.error);
    }
  }
  EXPECT_NE(GuiUsage("orvan-fwupdate-gui.exe").find("--port NAME"), std::string::npos);
  EXPECT_NE(GuiUsage("orvan-fwupdate-gui.exe").find("--version"), std::string::npos);
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

std::string WordsOf(const std::string& text) {
  std::string words;
  for (const char c : text) {
    if (c != ' ' && c != '\n')
      words += c;
    else if (!words.empty() && words.back() != ' ')
      words += ' ';
  }
  return words;
}

// A message box wraps a line wider than its room again, breaking the option columns: its
// layout keeps every line short, each option's text below the option, and says the same.
TEST(GuiCommandLine, TheHelpFitsAConsoleAndAMessageBox) {
  const std::string console = GuiUsage("orvan-fwupdate-gui.exe", UsageLayout::Console);
  const std::string box = GuiUsage("orvan-fwupdate-gui.exe", UsageLayout::MessageBox);
  for (const auto& [text, columns] :
       {std::pair{console, kConsoleColumns}, {box, kMessageBoxColumns}}) {
    for (const std::string& line : LinesOf(text))
      EXPECT_LE(line.size(), columns) << line;
  }
  EXPECT_LE(kMessageBoxColumns, 50u);
  EXPECT_NE(console.find("\n  --port NAME   Look for the device"), std::string::npos) << console;
  EXPECT_NE(console.find("\n  --version     Show the program's version."), std::string::npos);
  EXPECT_NE(box.find("\n--port NAME\n    Look for the device"), std::string::npos) << box;
  EXPECT_NE(box.find("\n--version\n    Show the program's version."), std::string::npos);
  EXPECT_NE(WordsOf(box).find(std::string(RemotePortHelp())), std::string::npos) << box;
  EXPECT_EQ(WordsOf(box), WordsOf(console));
  // A word longer than the room keeps a line of its own; blanks between words are single.
  EXPECT_EQ(WrapText("a " + std::string(60, 'x') + " b  c", 10, "> ", "  "),
            "> a\n  " + std::string(60, 'x') + "\n  b c");
}

TEST(WindowRules, MessageBoxCaptionIsTheProgramsNameWithoutExtension) {
  EXPECT_EQ(ProgramTitle("C:\\Tools\\orvan-fwupdate-gui.exe"), "orvan-fwupdate-gui");
  EXPECT_EQ(ProgramTitle("Z:/build/orvan-fwupdate-gui.EXE"), "orvan-fwupdate-gui");
  EXPECT_EQ(ProgramTitle("C:\\v1.02\\fw.update.exe"), "fw.update");
  EXPECT_EQ(ProgramTitle("C:\\Tools\\updater"), "updater");
}

TEST(WindowRules, OnlyEnterAndEscKeyDownsAreSwallowed) {
  constexpr std::uint32_t kKeyDown = 0x0100, kKeyUp = 0x0101, kChar = 0x0102, kSysKeyDown = 0x0104;
  EXPECT_TRUE(IsSwallowedKey(kKeyDown, 0x0D));
  EXPECT_TRUE(IsSwallowedKey(kKeyDown, 0x1B));
  EXPECT_FALSE(IsSwallowedKey(kKeyDown, 0x20));  // space still presses the focused button
  EXPECT_FALSE(IsSwallowedKey(kKeyDown, 0x09));  // tab still moves the focus
  EXPECT_FALSE(IsSwallowedKey(kKeyUp, 0x0D));
  EXPECT_FALSE(IsSwallowedKey(kChar, 0x0D));
  EXPECT_FALSE(IsSwallowedKey(kSysKeyDown, 0x73));  // Alt+F4 is the system's Close
}

TEST(WindowRules, MinimisedIconIsCentredWithTruncatingHalves) {
  EXPECT_EQ(MinimisedIconOrigin(160, 28, 32, 32), (IconOrigin{64, -1}));
  EXPECT_EQ(MinimisedIconOrigin(161, 33, 32, 32), (IconOrigin{65, 1}));
  EXPECT_EQ(MinimisedIconOrigin(0, 0, 48, 48), (IconOrigin{-23, -23}));
}

TEST(WindowRules, AWindowIsCentredOverItsOwnerAndKeptOnTheScreen) {
  const ScreenRect screen{0, 0, 1024, 738};  // a work area above a task bar
  struct Case {
    ScreenRect over;
    int width, height;
    IconOrigin origin;
  };
  const Case cases[] = {
      {screen, 600, 400, {212, 169}},                 // the dialog on the screen
      {{100, 100, 700, 500}, 200, 100, {300, 250}},   // a box over its dialog
      {{800, 600, 1000, 738}, 300, 200, {724, 538}},  // an owner near a corner: kept on the screen
      {{-50, -40, 50, 40}, 200, 100, {0, 0}},
      {screen, 1200, 900, {0, 0}},  // larger than the screen: its corner stays on it
  };
  for (const Case& c : cases)
    EXPECT_EQ(CentredOver(c.over, c.width, c.height, screen), c.origin);
}

TEST(WindowRules, FontLengthsFollowTheDisplaysDpi) {
  EXPECT_EQ(ScaleForDpi(14, 96), 14);
  EXPECT_EQ(ScaleForDpi(14, 120), 18);  // 17.5 rounds up
  EXPECT_EQ(ScaleForDpi(23, 144), 35);  // 34.5 rounds up
  EXPECT_EQ(ScaleForDpi(7, 192), 14);
}

}  // namespace
}  // namespace orvan::win32
