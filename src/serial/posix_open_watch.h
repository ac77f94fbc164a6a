// Whether anyone opened a port's device node since we last looked (Linux: an inotify watch for
// opens of the node behind a descriptor). The reopens of a claimed port are copies of the
// claim's descriptor and open nothing, so an open the watch reports is another program's: only
// then does the next look at the system's open files have anything new to find.
//
// Threading: one thread at a time, as the port it belongs to.
#pragma once

namespace orvan {

class OpenWatch {
 public:
  explicit OpenWatch(int fd);  // watches the node that `fd` has open
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // True when the last look found nobody and nothing opened the node since; false when
  // something did, when there was no clean look yet, or when the system cannot tell.
  bool QuietSinceCleanLook();
  // Just before a look: opens from here on show up at the next QuietSinceCleanLook.
  void BeginLook();
  // The look found nobody else.
  void LookWasClean() { clean_ = watch_ >= 0; }
  // Whether the system reports opens at all (Linux's inotify); where it does not, nobody can
  // tell an open since a look.
  bool CanTell() const { return watch_ >= 0; }

 private:
  bool OpensPending();

  int watch_ = -1;  // the inotify descriptor
  bool clean_ = false;
};

}  // namespace orvan
