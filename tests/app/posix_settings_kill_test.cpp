// kill -9 during the settings write that "Open" makes: a child process chooses two images in
// turn for as long as it lives and is killed at a random moment, many times. The remembered
// pair (FILE_PATH, FILE_NAME) must always name one file, and the next start removes what the
// killed writes left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "app/dialog_core.h"
#include "app/memory_view.h"
#include "app/settings_file.h"
#include "image/image_builder.h"
#include "protocol/texts.h"
#include "support/temp_dir.h"

namespace orvan {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void ChooseForEver(const DialogOptions& options, const std::string (&images)[2]) {
  MemoryView view;
  DialogCore core(view, options);
  core.OnInitDialog();
  for (unsigned i = 0;; ++i) {
    view.QueueOpenFileAnswer(images[i % 2]);
    core.chooseFile();
  }
}

TEST(SettingsFileKill, TheRememberedPairAlwaysNamesOneFile) {
  test::TempDir dir;
  ImageSpec spec;
  spec.main = PatternSection(700, 123, 1);
  const std::vector<std::uint8_t> image = BuildImage(spec);
  const std::string names[2] = {"first.bin", "second-image.bin"};
  const std::string images[2] = {dir.Write(names[0], image), dir.Write(names[1], image)};
  DialogOptions options;
  options.currentDirectory = dir.path().string();
  options.startDetection = false;
  const std::string ini = (dir.path() / std::string(text::kSettingsFileName)).string();

  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> lifeMs(1, 25);
  constexpr int kTries = 120;
  int mixed = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ChooseForEver(options, images);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(lifeMs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const SettingsFile settings(ini);
    const std::string path = settings.GetString("latest_file", "FILE_PATH", "-", 259);
    const std::string name = settings.GetString("latest_file", "FILE_NAME", "-", 254);
    const bool none = path == "-" && name == "-";
    const bool one =
        (path == images[0] && name == names[0]) || (path == images[1] && name == names[1]);
    if (!none && !one) {
      ++mixed;
      ADD_FAILURE() << "after kill " << attempt << ": FILE_PATH=" << path << " FILE_NAME=" << name;
    }
  }
  EXPECT_EQ(mixed, 0);

  MemoryView view;
  DialogCore core(view, options);
  core.OnInitDialog();
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace orvan
