// A line the disk takes only in part (here: a file size limit, as a full disk) is cut off
// again, so the log holds whole lines only and the next record goes on after the last whole one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "worker/append_log.h"

namespace orvan {
namespace {

TEST(PosixAppendLog, AShortWriteLeavesNoHalfLine) {
  test::TempDir dir;
  const std::string path = dir.File("updates.log");
  const std::string first = "{\"first\":true}\n";
  {
    std::string error;
    const auto log = AppendLog::Open(path, &error);
    ASSERT_NE(log, nullptr) << error;
    ASSERT_TRUE(log->Append(first, &error)) << error;
  }
  // In a child of its own: the limit and the ignored signal are the process's.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{first.size() + 10, first.size() + 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    const auto log = AppendLog::Open(path, &error);
    const bool appended = log != nullptr && log->Append(std::string(100, 'x') + "\n", &error);
    _exit(appended ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the line that does not fit was reported written";
  EXPECT_EQ(test::ReadText(path), first);
}

}  // namespace
}  // namespace orvan
