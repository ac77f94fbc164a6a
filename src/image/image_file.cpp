/*
 * Serves reads from either an open std::FILE or a shared byte vector, behind one position and one
 * length kept in the object. Seeking only changes that number; Read clips the request to the
 * length and positions the stream itself. Both ways of opening call Close first, so at most one
 * source is held at a time.
 */
#include "image/image_file.h"

#include <cstring>
#include <utility>

#include "regular_file.h"

namespace orvan {
namespace {

// 64-bit positioning of a std::FILE: the C library spells it differently per platform.
#if defined(_WIN32)
bool SeekTo(std::FILE* file, std::uint64_t offset) {
  // Read passes only offsets below length_, at most 512 MiB, so the cast to a signed type keeps
  // the value.
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}
bool SeekToEnd(std::FILE* file) {
  return _fseeki64(file, 0, SEEK_END) == 0;
}
long long Tell(std::FILE* file) {
  return _ftelli64(file);
}
#else
bool SeekTo(std::FILE* file, std::uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}
bool SeekToEnd(std::FILE* file) {
  return fseeko(file, 0, SEEK_END) == 0;
}
long long Tell(std::FILE* file) {
  return static_cast<long long>(ftello(file));
}
#endif

void SetReason(std::string* reason, std::string text) {
  if (reason != nullptr) {
    *reason = std::move(text);
  }
}

}  // namespace

ImageFile::~ImageFile() {
  Close();
}

bool ImageFile::Open(const std::string& path, std::string* reason) {
  Close();
  // Only a regular file: a directory, a FIFO or a device is refused before it is read.
  std::string refusal;
  std::FILE* file = OpenRegularFile(path, &refusal);
  if (file == nullptr) {
    SetReason(reason, std::move(refusal));
    return false;
  }
  // The stream is left at its end here, which does no harm because Read seeks before each fread. A
  // failed seek and a failed tell both end up negative.
  const long long length = SeekToEnd(file) ? Tell(file) : -1;
  if (length < 0) {
    SetReason(reason, "cannot determine the length of the file");
    std::fclose(file);
    return false;
  }
  // The cast is sound only after the negative case has returned: -1 would become a huge length. A
  // file of exactly 536870912 bytes still opens.
  if (static_cast<std::uint64_t>(length) > kMaxImageFileBytes) {
    SetReason(reason, kImageTooLarge);
    std::fclose(file);
    return false;
  }
  // Members are set only once every test has passed, so a refused file leaves the object closed.
  file_ = file;
  length_ = static_cast<std::uint64_t>(length);
  position_ = 0;
  readFailed_ = false;
  return true;
}

void ImageFile::OpenBytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  Close();
  bytes_ = std::move(bytes);
  // A null pointer leaves the object not open, with length 0.
  length_ = bytes_ != nullptr ? bytes_->size() : 0;
  position_ = 0;
  readFailed_ = false;
}

// readFailed_ is left as it is, so ReadFailed() still answers after closing; the next successful
// open resets it.
void ImageFile::Close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  bytes_.reset();
  length_ = 0;
  position_ = 0;
}

std::size_t ImageFile::Read(void* buffer, std::size_t count) {
  // Positions at or past the end read nothing; the stream is only positioned inside the file.
  if (!IsOpen() || position_ >= length_ || count == 0) {
    return 0;
  }
  const std::uint64_t available = length_ - position_;
  // Compared in 64 bits before narrowing. With length 100, position 90 and count 12, wanted is 10.
  const std::size_t wanted = available < count ? static_cast<std::size_t>(available) : count;
  if (bytes_ != nullptr) {
    std::memcpy(buffer, bytes_->data() + position_, wanted);
    position_ += wanted;
    return wanted;
  }
  if (!SeekTo(file_, position_)) {
    readFailed_ = true;
    return 0;
  }
  const std::size_t got = std::fread(buffer, 1, wanted, file_);
  // A short count without the error flag is just the end of the file, for example when it shrank
  // after opening. Clearing the flag keeps this error from being blamed on a later short read.
  if (got < wanted && std::ferror(file_) != 0) {
    readFailed_ = true;
    std::clearerr(file_);
  }
  position_ += got;
  return got;
}

}  // namespace orvan
