// The signature check against the openssl command line: keys and signatures made by openssl
// (tests/support/make_signature_cases.sh), and for every case the verdict must be the one
// `openssl dgst -sha256 -verify` gives, with the reason the case calls for. The keys that are
// refused (P-384, a small RSA key, a file that is no key, a private key) say why.
// Under Wine scripts/test-windows.sh makes the cases with the Linux openssl.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/image_signature.h"
#include "support/signature_cases.h"

namespace orvan {
namespace {

std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) {
      fields.push_back(field);
    }
    rows.push_back(fields);
  }
  return rows;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SignatureCases : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::SignatureCasesDir();
    ASSERT_FALSE(dir_.empty());
  }

  std::string dir_;
};

TEST_F(SignatureCases, EveryCaseHasOpensslsVerdict) {
  // The reason each case must give, by the end of its name; empty for a valid signature.
  const std::map<std::string, std::string> reasons = {
      {"valid", ""},
      {"byte-changed", "the signature does not match the image"},
      {"other-key", "the signature does not match the image"},
      {"other-kind", "signed by another key"},
      {"no-signature-file", "not signed"},
      {"empty", "the signature file cannot be read: it is empty"},
      {"truncated", "signed by another key"},
      {"oversized", "the signature file cannot be read: it is larger than 16 KiB"},
  };
  const auto rows = ReadTable(dir_ + "cases.tsv");
  ASSERT_EQ(rows.size(), 17u);
  std::cout << "case                      openssl  tool\n";
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u);
    const std::string& name = row[0];
    std::string error;
    const std::optional<PublicKey> key = ReadTrustedKey(dir_ + row[1], &error);
    ASSERT_TRUE(key) << name << ": " << error;
    const std::vector<std::uint8_t> image = ReadAll(dir_ + row[2]);
    ASSERT_FALSE(image.empty()) << name;
    const SignatureCheck check =
        CheckImageSignature(image.data(), image.size(), dir_ + row[3], &*key);
    const bool opensslValid = row[4] == "valid";
    std::cout << name << std::string(26 - std::min<std::size_t>(25, name.size()), ' ') << row[4]
              << (opensslValid ? "    " : "  ") << SignatureStateName(check.state)
              << (check.reason.empty() ? "" : ": " + check.reason) << "\n";
    EXPECT_EQ(check.Trusted(), opensslValid) << name << ": " << check.reason;
    EXPECT_EQ(check.keySha256, key->Sha256()) << name;
    const std::string ending = name.substr(name.find('-') + 1);
    ASSERT_TRUE(reasons.count(ending)) << name;
    EXPECT_EQ(check.reason.rfind(reasons.at(ending), 0), 0u)
        << name << ": \"" << check.reason << "\"";
    EXPECT_EQ(check.state, ending == "valid"               ? SignatureState::Valid
                           : ending == "no-signature-file" ? SignatureState::Missing
                                                           : SignatureState::Invalid)
        << name;
  }
}

TEST_F(SignatureCases, KeysTakenAndRefused) {
  // Taken keys: their fingerprint is openssl's of the DER form. Refused ones: why, in words.
  const std::map<std::string, std::string> refusals = {
      {"p256", ""},
      {"rsa", ""},
      {"rsa3072", ""},
      {"p384", "an ECDSA key on the curve P-384 (secp384r1): only P-256"},
      {"rsa1024", "an RSA key of 1024 bits: at least 2048 are needed"},
      {"nokey", "no public key in it"},
      {"private-key", "it holds a private key"},
  };
  const auto rows = ReadTable(dir_ + "keys.tsv");
  ASSERT_EQ(rows.size(), refusals.size());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const std::string& refusal = refusals.at(row[0]);
    std::string error;
    const std::optional<PublicKey> key = ReadTrustedKey(dir_ + row[1], &error);
    std::cout << row[0] << ": " << (key ? key->Description() + " " + key->Sha256() : error) << "\n";
    if (refusal.empty()) {
      ASSERT_TRUE(key) << row[0] << ": " << error;
      EXPECT_EQ(key->Sha256(), row[2]) << row[0];
    } else {
      EXPECT_FALSE(key) << row[0];
      EXPECT_NE(error.find("key file \"" + dir_ + row[1] + "\" refused: " + refusal),
                std::string::npos)
          << row[0] << ": " << error;
    }
  }
}

}  // namespace
}  // namespace orvan
