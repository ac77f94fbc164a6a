// A pseudo-terminal pair in raw mode on both sides, as the simulator and the tests use it:
// the device side holds the master; the tool opens the slave by its path, as it would open a
// serial port. The device side also keeps the slave open, so the terminal keeps its settings
// between the tool's opens and the master never sees a hang-up while the tool is closed.
#pragma once

#include <string>

namespace orvan::sim {

class Pty {
 public:
  Pty() = default;
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Create(std::string* error = nullptr);  // openpty, raw mode on both sides
  void Close();                               // closes both ends: the tool sees EIO ("unplug")
  bool IsOpen() const { return master_ >= 0; }

  int master() const { return master_; }
  int slaveKeeper() const { return slave_; }  // the device side's own slave descriptor
  const std::string& path() const { return path_; }

  // Baud rate the tool last set on its side (read from the slave's settings), 0 if unknown.
  unsigned SlaveBaudRate() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace orvan::sim
