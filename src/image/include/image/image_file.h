// Read-only access to an image file (or to its bytes read earlier) with the semantics the readers
// rely on: seeks past the end are allowed (a later read then returns nothing), a short read at the
// end of the file is not an error, and a read error of the medium is reported apart from the end of
// the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace orvan {

// No firmware image of the device comes near this size. A larger file is refused when it is
// opened, by every reader alike, before anything of it is read: no size drives a read or an
// allocation beyond this.
inline constexpr std::uint64_t kMaxImageFileBytes = 512ull * 1024 * 1024;
inline constexpr const char* kImageTooLarge = "the file is larger than 512 MiB: no firmware image";

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens path read-only in binary mode. Only a regular file opens: a directory, a FIFO or a
  // device is refused before anything is read (a FIFO would wait for a writer for ever), and
  // the open itself never waits. A file larger than kMaxImageFileBytes is refused too. On
  // failure returns false and fills *reason (for example "No such file or directory", "not a
  // regular file (a FIFO)" or kImageTooLarge) when reason is given.
  bool Open(const std::string& path, std::string* reason = nullptr);
  // Reads these bytes instead of a file, with the same positioning rules; they are shared
  // read only (several readers may hold them at once).
  void OpenBytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
  void Close();
  bool IsOpen() const { return file_ != nullptr || bytes_ != nullptr; }

  std::uint64_t Length() const { return length_; }
  std::uint64_t Position() const { return position_; }
  void SeekFromStart(std::uint64_t offset) { position_ = offset; }
  void SeekForward(std::uint64_t delta) { position_ += delta; }
  void SeekBackward(std::uint64_t delta) { position_ = delta > position_ ? 0 : position_ - delta; }

  // Reads up to count bytes at the current position and advances by the number read.
  // Returns that number; fewer than count means the end of the file or a read error
  // (ReadFailed() tells which).
  std::size_t Read(void* buffer, std::size_t count);
  bool ReadFailed() const { return readFailed_; }

 private:
  std::FILE* file_ = nullptr;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::uint64_t length_ = 0;
  std::uint64_t position_ = 0;
  bool readFailed_ = false;
};

}  // namespace orvan
