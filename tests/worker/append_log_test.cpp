// The log file's appends: lines of many threads stay whole and all there, a file that ends in
// a cut line gets a line feed before the next line, and what is no regular file is refused.
#include "worker/append_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace orvan {
namespace {

using test::Lines;

TEST(AppendLog, LinesOfManyThreadsStayWholeAfterACutLine) {
  test::TempDir dir;
  const std::string path = dir.File("updates.log");
  dir.Write("updates.log", {'{', '"', 'c', 'u', 't'});
  std::string error;
  const auto log = AppendLog::Open(path, &error);
  ASSERT_NE(log, nullptr) << error;
  constexpr int kThreads = 8, kLines = 20;
  // Long lines, so that a write cut in two would show.
  const std::string body(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        std::string failure;
        EXPECT_TRUE(log->Append(std::to_string(t) + ":" + body + "\n", &failure)) << failure;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const std::vector<std::string> lines = Lines(test::ReadText(path));
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  EXPECT_EQ(lines[0], "{\"cut");
  std::vector<int> perThread(kThreads);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    ASSERT_NE(colon, std::string::npos) << lines[i].substr(0, 40);
    EXPECT_EQ(lines[i].substr(colon + 1), body) << "line " << i << " is not whole";
    ++perThread.at(static_cast<std::size_t>(std::stoi(lines[i].substr(0, colon))));
  }
  EXPECT_EQ(perThread, std::vector<int>(kThreads, kLines));
}

TEST(AppendLog, AFolderIsRefusedAndAMissingFileIsCreated) {
  test::TempDir dir;
  std::string error;
  EXPECT_EQ(AppendLog::Open(dir.path().string(), &error), nullptr);
  EXPECT_EQ(error, "it is a folder");

  const std::string path = dir.File("new.log");
  const auto log = AppendLog::Open(path, &error);
  ASSERT_NE(log, nullptr) << error;
  EXPECT_TRUE(log->Append("{}\n", &error)) << error;
  EXPECT_TRUE(log->Append("{}\n", &error)) << error;
  EXPECT_EQ(test::ReadText(path), "{}\n{}\n");
}

}  // namespace
}  // namespace orvan
