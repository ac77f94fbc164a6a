// The queue that carries the workers' calls to the dialog's thread: order, nesting (a message
// box's own loop), waiting for a box, and closing while workers wait.
#include "ui_call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvan::win32 {
namespace {

// Counts the wake-ups that the dialog would get as posted messages.
class Wakes {
 public:
  void Note() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  int Count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void WaitFor(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

struct QueueTest : ::testing::Test {
  Wakes wakes;
  UiCallQueue queue{[this] { wakes.Note(); }};
  std::vector<std::string> ran;  // touched on the test's (the dialog's) thread only

  std::function<void()> Record(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
};

TEST_F(QueueTest, WorkerCallsRunInOrderOnTheDialogsThreadWithOneWakeUpPerBatch) {
  std::thread worker([&] {
    EXPECT_TRUE(queue.Post(Record("text 1023")));
    EXPECT_TRUE(queue.Post(Record("enable 1002")));
    EXPECT_TRUE(queue.Post(Record("enable 1000")));
  });
  worker.join();
  EXPECT_EQ(wakes.Count(), 1);
  EXPECT_TRUE(ran.empty());  // nothing runs on the worker

  queue.RunPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"text 1023", "enable 1002", "enable 1000"}));
  queue.Post(Record("progress"));
  EXPECT_EQ(wakes.Count(), 2);  // a new batch asks again
  queue.RunPending();
  EXPECT_EQ(ran.back(), "progress");
}

TEST_F(QueueTest, ANestedLoopRunsTheLaterCallsOnceAndInOrder) {
  // The first call opens a message box, whose loop runs the queue again.
  queue.Post([this] {
    ran.push_back("box shown");
    queue.RunPending();
    ran.push_back("box closed");
  });
  queue.Post(Record("text 1023"));
  queue.Post(Record("text 1012"));
  queue.RunPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"box shown", "text 1023", "text 1012", "box closed"}));
}

TEST_F(QueueTest, PostAndWaitReturnsOnceTheCallHasRun) {
  std::atomic<bool> returned{false};
  bool result = false;
  std::thread worker([&] {
    result = queue.PostAndWait(Record("box"));
    returned = true;
  });
  wakes.WaitFor(1);
  EXPECT_FALSE(returned.load());  // it cannot return before the dialog's thread ran the box
  queue.RunPending();
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ran, (std::vector<std::string>{"box"}));
}

TEST_F(QueueTest, CloseReleasesAWaitingWorkerAndDropsWhatIsQueued) {
  bool result = true;
  std::thread worker([&] { result = queue.PostAndWait(Record("box")); });
  wakes.WaitFor(1);
  queue.Post(Record("text"));
  queue.Close();  // the dialog closes without running its queue again
  worker.join();
  EXPECT_FALSE(result);

  EXPECT_FALSE(queue.Post(Record("late")));
  EXPECT_FALSE(queue.PostAndWait(Record("late box")));
  queue.RunPending();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(wakes.Count(), 1);
  EXPECT_TRUE(queue.Closed());
}

TEST_F(QueueTest, ClosingWhileTheBoxIsOpenReleasesItsWorker) {
  // The dialog closes while the worker's box is open: the dialog's thread closes the queue and
  // then waits for its workers, so the worker must stop waiting for the box.
  bool result = true;
  std::thread worker;
  auto boxThatSeesTheDialogClose = [&] {
    ran.push_back("box shown");
    queue.Close();
    worker.join();
    ran.push_back("workers stopped");
  };
  worker = std::thread([&] { result = queue.PostAndWait(boxThatSeesTheDialogClose); });
  wakes.WaitFor(1);
  queue.RunPending();
  EXPECT_FALSE(result);
  EXPECT_EQ(ran, (std::vector<std::string>{"box shown", "workers stopped"}));
}

}  // namespace
}  // namespace orvan::win32
