// The dialog with a trusted key in its settings ([trusted_key] KEY_FILE): "Open" and the
// start-up re-check take only an image whose IMAGE.sig is the key's signature of its bytes,
// and refuse any other as a file that is not an image is refused (box, placeholders, no
// settings written), with their own text; Start checks the bytes it reads, so a file changed
// after "Open" reaches no device. Keys and signatures made by openssl
// (support/signature_cases.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/controls.h"
#include "app/dialog_core.h"
#include "protocol/texts.h"
#include "support/recording_view.h"
#include "support/signature_cases.h"
#include "support/temp_dir.h"

namespace orvan {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const Strings kPlaceholders = {"text 1016 ___", "text 1009 _.__", "text 1020 _.__",
                               "text 1019 _.__"};

class DialogTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cases_ = test::SignatureCasesDir();
    ASSERT_FALSE(cases_.empty());
    options_.currentDirectory = dir_.path().string();
    options_.startDetection = false;
    options_.ports = {dir_.File("no-port")};  // a run that got past its checks would fail
    fs::copy_file(cases_ + "p256.pub", dir_.File("trusted.pub"));
  }

  std::string IniPath() const { return dir_.File(std::string(text::kSettingsFileName)); }
  std::string Ini() const { return test::ReadText(IniPath()); }
  void WriteIni(const std::string& content) const {
    std::ofstream(IniPath(), std::ios::binary) << content;
  }
  // The case folder's image as `name` in the test's folder, with `signature` (a file of the
  // case folder) beside it as name.sig, or none.
  std::string Image(const std::string& name, const std::string& source,
                    const std::string& signature) const {
    const std::string path = dir_.File(name);
    fs::copy_file(cases_ + source, path, fs::copy_options::overwrite_existing);
    if (!signature.empty()) {
      fs::copy_file(cases_ + signature, path + ".sig", fs::copy_options::overwrite_existing);
    }
    return path;
  }
  // What "Open" showed: the calls after the file question, without the Start button's.
  Strings Opened(const std::string& path, DialogCore& core) {
    view_.Clear();
    view_.QueueOpenFileAnswer(path);
    core.chooseFile();
    return view_.Described();
  }

  std::string cases_;
  test::TempDir dir_;
  DialogOptions options_;
  test::RecordingView view_;
};

TEST_F(DialogTrustTest, OpenTakesOnlyImagesTheKeySigned) {
  WriteIni("[trusted_key]\r\nKEY_FILE=trusted.pub\r\n");
  DialogCore core(view_, options_);
  core.OnInitDialog();

  const std::string signedImage = Image("signed.bin", "image.bin", "p256.sig");
  const Strings shown = Opened(signedImage, core);
  EXPECT_EQ(view_.Messages(), Strings{});
  EXPECT_EQ(view_.Text(ctl::kFileModel), "Aulo");
  EXPECT_EQ(view_.Text(ctl::kFileMain), "1.23");
  EXPECT_NE(Ini().find("FILE_PATH=" + signedImage), std::string::npos);

  const struct {
    std::string name, source, signature, reason;
  } refused[] = {
      {"unsigned.bin", "image.bin", "", "Not signed"},
      {"other-key.bin", "image.bin", "p256-other.sig", "The signature does not match the image"},
      {"changed.bin", "changed.bin", "p256.sig", "The signature does not match the image"},
      {"rsa-signed.bin", "image.bin", "rsa.sig", "Signed by another key"},
  };
  for (const auto& c : refused) {
    const std::string ini = Ini();
    const std::string path = Image(c.name, c.source, c.signature);
    const Strings calls = Opened(path, core);
    SCOPED_TRACE(c.name);
    ASSERT_EQ(view_.Messages().size(), 1u);
    const std::string box = view_.Messages()[0];
    EXPECT_EQ(box.rfind(std::string(text::kNotSignedByTrustedKey) + "\r\n\r\n" + c.reason, 0), 0u)
        << box;
    EXPECT_NE(box.find("Trusted key SHA-256:\r\n"), std::string::npos) << box;
    // The box, then the placeholders; Start off; the settings as they were.
    Strings expected = {"ask file", "text 1001 " + c.name, "enable 1002 off", "message " + box};
    expected.insert(expected.end(), kPlaceholders.begin(), kPlaceholders.end());
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(Ini(), ini);

    // Start reads the file again and refuses it before looking for the device.
    view_.Clear();
    core.OnStartFwUpdate();
    const auto report = core.updater().Wait();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->result, UpdateReport::Result::SignatureInvalid);
    EXPECT_EQ(view_.Messages(), Strings{box});
    EXPECT_TRUE(report->sent.Empty());
  }
}

// The signed file chosen, then changed before Start: Start checks the bytes it reads.
TEST_F(DialogTrustTest, StartChecksTheBytesItReads) {
  WriteIni("[trusted_key]\r\nKEY_FILE=" + dir_.File("trusted.pub") + "\r\n");
  DialogCore core(view_, options_);
  core.OnInitDialog();
  const std::string path = Image("fw.bin", "image.bin", "p256.sig");
  Opened(path, core);
  ASSERT_EQ(view_.Messages(), Strings{});
  fs::copy_file(cases_ + "changed.bin", path, fs::copy_options::overwrite_existing);
  view_.Clear();
  core.OnStartFwUpdate();
  const auto report = core.updater().Wait();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->result, UpdateReport::Result::SignatureInvalid);
  ASSERT_EQ(view_.Messages().size(), 1u);
  EXPECT_NE(view_.Messages()[0].find("The signature does not match the image"), std::string::npos);
  // The controls come back, as after a file that cannot be opened.
  EXPECT_TRUE(view_.Enabled(ctl::kOpen));
  EXPECT_TRUE(view_.CloseEnabled());
}

// The remembered file is re-checked at start-up under the same rule; a key file that cannot
// be used lets no image through; without the section nothing is checked.
TEST_F(DialogTrustTest, StartupRecheckUnusableKeyAndNoKey) {
  const std::string path = Image("remembered.bin", "image.bin", "");
  const std::string latest =
      "[latest_file]\r\nFILE_PATH=" + path + "\r\nFILE_NAME=remembered.bin\r\n";
  const struct {
    std::string trust;
    std::string box;  // the start of the one message; empty: none
  } cases[] = {
      {"[trusted_key]\r\nKEY_FILE=trusted.pub\r\n",
       std::string(text::kNotSignedByTrustedKey) + "\r\n\r\nNot signed"},
      {"[trusted_key]\r\nKEY_FILE=" + cases_ + "p384.pub\r\n",
       std::string(text::kNotSignedByTrustedKey) +
           "\r\n\r\nThe trusted key cannot be used: key file \"" + cases_ +
           "p384.pub\" refused: an ECDSA key on the curve P-384"},
      {"[trusted_key]\r\nKEY_FILE=missing.pub\r\n",
       std::string(text::kNotSignedByTrustedKey) + "\r\n\r\nThe trusted key cannot be used"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trust);
    WriteIni(latest + c.trust);
    test::RecordingView view;
    DialogCore core(view, options_);
    core.OnInitDialog();
    if (c.box.empty()) {
      EXPECT_EQ(view.Messages(), Strings{});
      EXPECT_EQ(view.Text(ctl::kFileMain), "1.23");
    } else {
      ASSERT_EQ(view.Messages().size(), 1u);
      EXPECT_EQ(view.Messages()[0].rfind(c.box, 0), 0u) << view.Messages()[0];
      EXPECT_EQ(view.Text(ctl::kFileMain), "_.__");
      EXPECT_FALSE(view.Enabled(ctl::kStart));
    }
  }
}

}  // namespace
}  // namespace orvan
