// The built `orvan-fwupdate` with a trusted key (--key) against the device simulator, keys and
// signatures made by the openssl command line (tests/support/make_signature_cases.sh): an
// image signed by the key is sent; every other case is refused with exit 7 and one line that
// names the image, the key's fingerprint and the reason, before anything reaches a device:
// the simulators answer no beacon and hold no conversation. `info` shows the signature's
// state; the log record names the key that vouched for the image.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "image/image_builder.h"
#include "support/command_run.h"
#include "support/json_lines.h"
#include "support/simulator_devices_pty.h"
#include "support/temp_dir.h"

namespace orvan {
namespace {

using Json = nlohmann::json;
using test::ShellQuote;

// Quoted because Run pastes it into a shell command line.
std::string Tool() {
  return ShellQuote(ORVAN_FWUPDATE_EXE);
}

// True only if all three traces are absent: no beacon answered, no conversation held, no upload
// recorded. Both counters come from the same Stats() result.
bool Untouched(const sim::DeviceSimulator& device) {
  const sim::SimStats stats = device.Stats();
  return stats.beaconAnswers == 0 && stats.conversations == 0 && device.Uploads().empty();
}

// The key, signature and image files are made once and shared by the whole suite through static
// members. Each test gets its own fixture object and so its own dir_, which keeps logs and image
// copies apart.
class SignedUpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cases_ = new test::TempDir;
    ImageSpec spec;
    // The three sections share one content: 700 bytes each, so two 512-byte blocks when padded.
    // The sound data below make two whole 1024-byte blocks.
    for (auto* section : {&spec.main, &spec.sub, &spec.gps}) {
      *section = PatternSection(700, 105, 4);
    }
    spec.sound = MakeSoundData(2048, 105);
    const std::string source = cases_->File("source.bin");
    ASSERT_TRUE(WriteImageFile(source, BuildImage(spec)));
    // The script gets the directory to fill and the unsigned source image, so the source must be
    // written first. The files that File() names later, such as image.bin and p256.pub, are
    // expected in that directory.
    const std::string command = "bash " + ShellQuote(ORVAN_SIGNATURE_CASES_SCRIPT) + " " +
                                ShellQuote(cases_->path().string()) + " " + ShellQuote(source);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : {"p256", "rsa"}) {
      // The expected fingerprint is worked out without the tool: SHA-256 over the public key in
      // DER form, by openssl and sha256sum.
      const test::CommandRun fingerprint = test::RunCommand(
          *cases_, "(openssl pkey -pubin -in " + ShellQuote(File(std::string(name) + ".pub")) +
                       " -outform DER | sha256sum)");
      ASSERT_EQ(fingerprint.exitCode, 0);
      // sha256sum prints 64 hex digits and then the input's name; only the digits are kept.
      fingerprints_[name] = fingerprint.out.substr(0, 64);
    }
  }
  static void TearDownTestSuite() {
    delete cases_;
    cases_ = nullptr;
  }

  // Dereferences cases_, so it can be used only between SetUpTestSuite and TearDownTestSuite.
  static std::string File(const std::string& name) { return cases_->File(name); }

  // "--key K.pub --signature SIG" for a case's files.
  static std::string Trust(const std::string& key, const std::string& signature) {
    // Starts with a space so that it can be appended straight to a command. The key is given
    // without its ".pub", the signature with its full file name: Trust("p256", "none.sig").
    return " --key " + ShellQuote(File(key + ".pub")) + " --signature " +
           ShellQuote(File(signature));
  }

  // The arguments reach the shell as they are, so callers quote each path themselves.
  test::CommandRun Run(const std::string& arguments) {
    return test::RunCommand(dir_, Tool() + " " + arguments);
  }

  static inline test::TempDir* cases_ = nullptr;
  static inline std::map<std::string, std::string> fingerprints_;
  test::TempDir dir_;
};

// Every refused case of both key kinds, as `update` and as `update-all` (--watch too) meet it.
TEST_F(SignedUpdateTest, RefusedBeforeAnyDeviceIsTouched) {
  // KEY and OTHER in a signature name stand for the key under test and the remaining one. A reason
  // is matched only as the beginning of the text after "refused: ", so it may stop short, as "it
  // is larger than" does.
  const struct {
    const char* image;
    const char* signature;
    const char* reason;
  } cases[] = {
      {"changed.bin", "KEY.sig", "the signature does not match the image"},
      {"image.bin", "KEY-other.sig", "the signature does not match the image"},
      {"image.bin", "OTHER.sig", "signed by another key"},
      {"image.bin", "none.sig", "not signed"},
      {"image.bin", "empty.sig", "the signature file cannot be read: it is empty"},
      {"image.bin", "KEY-truncated.sig", "signed by another key"},
      {"image.bin", "oversized.sig", "the signature file cannot be read: it is larger than"},
  };
  // The same two simulators stay up for all 42 runs (2 keys, 7 cases, 3 commands), so the two
  // checks at the end cover every one of them.
  const auto device = test::StartDevice(File("image.bin"));
  const auto second = test::StartDevice(File("image.bin"));
  const std::string ports =
      " --port " + ShellQuote(device->PortPath()) + " --port " + ShellQuote(second->PortPath());
  for (const std::string& key : {std::string("p256"), std::string("rsa")}) {
    const std::string other = key == "p256" ? "rsa" : "p256";
    for (const auto& c : cases) {
      std::string signature = c.signature;
      // The search is case-sensitive: for p256, "KEY-other.sig" becomes "p256-other.sig" with its
      // "other" kept, while "OTHER.sig" becomes "rsa.sig". Names with neither word, such as
      // "none.sig", stay as they are.
      if (const auto at = signature.find("KEY"); at != std::string::npos) {
        signature.replace(at, 3, key);
      } else if (const auto place = signature.find("OTHER"); place != std::string::npos) {
        signature.replace(place, 5, other);
      }
      const std::string image = File(c.image);
      const std::string trust = Trust(key, signature);
      for (const std::string& command :
           {"update " + ShellQuote(image) + ports + " --wait 5 --json" + trust,
            "update-all " + ShellQuote(image) + ports + " --wait 5 --json" + trust,
            "update-all " + ShellQuote(image) + ports + " --watch" + trust}) {
        const test::CommandRun run = Run(command);
        SCOPED_TRACE(command + "\n" + run.out + run.err);
        EXPECT_EQ(run.exitCode, 7);
        // One line on standard error: the image, the reason, the key.
        EXPECT_EQ(run.err, "orvan-fwupdate: image \"" + image +
                               "\" refused: " + run.err.substr(run.err.find("refused: ") + 9));
        // The first newline is also the last character, so there is exactly one line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
        EXPECT_NE(run.err.find("refused: " + std::string(c.reason)), std::string::npos);
        EXPECT_NE(run.err.find("; trusted key SHA-256 " + fingerprints_[key] + "\n"),
                  std::string::npos);
        if (command.find("--json") != std::string::npos) {
          Json json = Json::parse(run.out, nullptr, false);
          // The result may come as a single object or as an array. An array must hold one entry
          // although two ports were named: the refusal is of the image, not of a device.
          if (json.is_array()) {
            ASSERT_EQ(json.size(), 1u);
            json = json[0];
          }
          EXPECT_EQ(json.value("result", ""), "signature_invalid");
          // A missing "sent" would read as null, which differs from the empty array expected here.
          EXPECT_EQ(json.value("sent", Json()), Json::array());
        }
      }
    }
  }
  EXPECT_TRUE(Untouched(*device));
  EXPECT_TRUE(Untouched(*second));
}

// An image signed by the trusted key goes whole, IMAGE.sig found beside it; the record of
// the run names the key. Without a key the record says the signature was not checked.
TEST_F(SignedUpdateTest, SignedImageIsSentAndTheRecordNamesTheKey) {
  // All three runs write to this one log, so the records below are told apart by order: p256, rsa,
  // then the run without a key.
  const std::string log = dir_.File("updates.log");
  for (const std::string& key : {std::string("p256"), std::string("rsa")}) {
    const std::string image = dir_.File(key + "-fw.bin");
    // Copied under a name of its own, so that the signature can lie beside it while the shared
    // image.bin stays without an image.bin.sig, as the info test needs.
    std::filesystem::copy_file(File("image.bin"), image);
    std::filesystem::copy_file(File(key + ".sig"), image + ".sig");
    const auto device = test::StartDevice(image);
    const test::CommandRun run =
        Run("update " + ShellQuote(image) + " --port " + ShellQuote(device->PortPath()) +
            " --key " + ShellQuote(File(key + ".pub")) + " --log " + ShellQuote(log));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    device->Stop();
    EXPECT_EQ(test::Uploads(*device), (std::vector<std::string>{"KSU", "KRU", "USG", "VUD"}));
  }
  const auto unsigned_device = test::StartDevice(File("image.bin"));
  EXPECT_EQ(Run("update " + ShellQuote(File("image.bin")) + " --port " +
                ShellQuote(unsigned_device->PortPath()) + " --log " + ShellQuote(log))
                .exitCode,
            0);
  const std::vector<Json> records = test::JsonLines(test::ReadText(log));
  ASSERT_EQ(records.size(), 3u);
  // The whole object is compared, so an extra or missing member fails too.
  EXPECT_EQ(records[0]["signature"], (Json{{"state", "valid"},
                                           {"key_sha256", fingerprints_["p256"]},
                                           {"file", dir_.File("p256-fw.bin.sig")},
                                           {"reason", nullptr}}));
  EXPECT_EQ(records[1]["signature"]["state"], "valid");
  EXPECT_EQ(records[1]["signature"]["key_sha256"], fingerprints_["rsa"]);
  EXPECT_EQ(records[2]["signature"], (Json{{"state", "not_checked"},
                                           {"key_sha256", nullptr},
                                           {"file", nullptr},
                                           {"reason", nullptr}}));
}

TEST_F(SignedUpdateTest, InfoShowsTheSignatureState) {
  // A null `key` means that key_sha256 must be null. `fileThere` tells whether "file" holds a
  // path: a signature named without a key is still shown, though not checked, while a missing one
  // leaves "file" null and the key shown.
  const struct {
    std::string trust;
    int exitCode;
    const char* state;
    const char* key;  // the fingerprint shown
    bool fileThere;
  } cases[] = {
      {Trust("p256", "p256.sig"), 0, "valid", "p256", true},
      {Trust("rsa", "rsa.sig"), 0, "valid", "rsa", true},
      {Trust("rsa", "rsa-other.sig"), 7, "invalid", "rsa", true},
      {Trust("p256", "none.sig"), 7, "missing", "p256", false},
      {" --signature " + ShellQuote(File("p256.sig")), 0, "not_checked", nullptr, true},
      {"", 0, "not_checked", nullptr, false},  // image.bin.sig is not there
  };
  for (const auto& c : cases) {
    const test::CommandRun run = Run("info " + ShellQuote(File("image.bin")) + " --json" + c.trust);
    SCOPED_TRACE(c.trust + "\n" + run.out + run.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
    const Json signature = Json::parse(run.out, nullptr, false).value("signature", Json());
    EXPECT_EQ(signature.value("state", ""), c.state);
    EXPECT_EQ(signature["key_sha256"], c.key ? Json(fingerprints_[c.key]) : Json());
    EXPECT_EQ(signature["file"].is_string(), c.fileThere);
  }
  // Keys this tool does not take: a usage error that says why, before the image is read.
  for (const auto& [key, why] :
       std::map<std::string, std::string>{{"p384.pub", "an ECDSA key on the curve P-384"},
                                          {"rsa1024.pub", "an RSA key of 1024 bits"},
                                          {"nokey.pub", "no public key in it"},
                                          {"p256.key", "it holds a private key"}}) {
    // The port need not exist: the bad key has to end the command with exit 2 before the port
    // matters.
    for (const char* command : {"info", "update --port /nonexistent --wait 0",
                                "update-all --port /nonexistent --wait 0"}) {
      const test::CommandRun run = Run(std::string(command) + " " + ShellQuote(File("image.bin")) +
                                       " --key " + ShellQuote(File(key)));
      EXPECT_EQ(run.exitCode, 2) << command << " " << key << "\n" << run.err;
      EXPECT_EQ(run.err, "orvan-fwupdate: key file \"" + File(key) +
                             "\" refused: " + run.err.substr(run.err.find("refused: ") + 9))
          << run.err;
      EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace orvan
