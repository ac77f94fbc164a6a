/*
 * One thread waits on the source, reports the first interrupt and swallows later ones until Quit.
 */
#include "worker/interrupt_thread.h"

#include <utility>

namespace orvan {

InterruptThread::InterruptThread(InterruptSource& source, std::function<void()> onInterrupt)
    : source_(source) {
  thread_ = std::thread([this, onInterrupt = std::move(onInterrupt)] {
    bool called = false;
    while (source_.WaitForInterrupt()) {
      if (!called) {
        called = true;
        onInterrupt();
      }
    }
  });
}

InterruptThread::~InterruptThread() {
  // Quit comes first: join would otherwise wait on a loop that nothing ends.
  source_.Quit();
  thread_.join();
}

}  // namespace orvan
