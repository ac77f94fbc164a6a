#include "image/image_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/temp_dir.h"

#if !defined(_WIN32)
#include "support/fifo_watchdog.h"
#endif

namespace orvan {
namespace {

// The same positioning rules whether the image is read from its file or from its bytes
// read earlier.
TEST(ImageFile, ReadsAtTrackedPositionsAndPastTheEnd) {
  test::TempDir dir;
  const std::vector<std::uint8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::string path = dir.Write("ten.bin", ten);
  for (const bool fromBytes : {false, true}) {
    SCOPED_TRACE(fromBytes ? "bytes" : "file");
    ImageFile file;
    if (fromBytes) {
      file.OpenBytes(std::make_shared<const std::vector<std::uint8_t>>(ten));
    } else {
      ASSERT_TRUE(file.Open(path));
    }
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Length(), 10u);

    std::array<std::uint8_t, 4> buffer{};
    file.SeekFromStart(3);
    ASSERT_EQ(file.Read(buffer.data(), 4), 4u);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{3, 4, 5, 6}));
    EXPECT_EQ(file.Position(), 7u);

    // A read that reaches the end returns what there is; that is not a read error.
    ASSERT_EQ(file.Read(buffer.data(), 4), 3u);
    EXPECT_EQ(buffer[2], 9);
    EXPECT_FALSE(file.ReadFailed());

    // Seeking far past the end is allowed; reads there return nothing.
    file.SeekForward(0xFFFFFFF0u);
    EXPECT_EQ(file.Read(buffer.data(), 4), 0u);
    EXPECT_FALSE(file.ReadFailed());
    file.SeekBackward(0xFFFFFFFFFFull);
    EXPECT_EQ(file.Position(), 0u);

    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(buffer.data(), 4), 0u);
  }
}

TEST(ImageFile, OpenFailureGivesTheReason) {
  test::TempDir dir;
  ImageFile file;
  std::string reason;
  EXPECT_FALSE(file.Open(dir.File("missing.bin"), &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(file.IsOpen());

  reason.clear();
  EXPECT_FALSE(file.Open(dir.File(""), &reason));  // the directory itself
  EXPECT_FALSE(reason.empty());
}

#if !defined(_WIN32)
// Only a regular file is an image. Opening a FIFO for reading would wait for a writer for ever,
// and a device such as /dev/zero never ends: both are refused before anything is read.
TEST(ImageFile, RefusesWhatIsNotARegularFile) {
  test::TempDir dir;
  test::FifoWatchdog fifo(dir.File("fifo.bin"));
  ASSERT_TRUE(fifo.Made());
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {.path = fifo.path(), .reason = "not a regular file (a FIFO)"},
      {.path = "/dev/zero", .reason = "not a regular file (a character device)"},
      {.path = dir.path().string(), .reason = "Is a directory"},
  };
  for (const auto& c : cases) {
    ImageFile file;
    std::string reason;
    EXPECT_FALSE(file.Open(c.path, &reason)) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(fifo.Rescues(), 0);  // nothing waited on the FIFO
}

// Every reader opens an image here, so the one size limit holds for all: up to 512 MiB opens,
// a byte more is refused before anything is read (sparse files: nothing is written).
TEST(ImageFile, RefusesAFileOverTheSizeLimit) {
  test::TempDir dir;
  const std::string path = dir.Write("big.bin", {});
  for (const std::uint64_t length : {kMaxImageFileBytes, kMaxImageFileBytes + 1}) {
    std::filesystem::resize_file(path, length);
    ImageFile file;
    std::string reason;
    const bool opened = file.Open(path, &reason);
    EXPECT_EQ(opened, length == kMaxImageFileBytes) << length;
    EXPECT_EQ(reason, opened ? "" : kImageTooLarge) << length;
    EXPECT_EQ(file.IsOpen(), opened);
  }
}
#endif

}  // namespace
}  // namespace orvan
