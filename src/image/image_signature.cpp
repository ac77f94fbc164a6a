/*
 * Checks the bytes of an image against a signature kept in a separate file, using a public key
 * read from a PEM file, and words the outcome for the user. Both small files go through one
 * bounded read that tells a missing file from one that cannot be read. The check starts from the
 * bytes already in memory, not from the image's path, and its result carries the reason and key
 * fingerprint that the refusal line is built from.
 */
#include "image/image_signature.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "regular_file.h"

namespace orvan {

namespace {

struct FileCloser {
  // unique_ptr does not call its deleter for a null pointer, so fclose gets only an open stream.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

enum class ReadEnd { Read, Missing, Failed };

// Reads the regular file at path whole when it has at most limit bytes; never more than
// limit + 1 bytes are read.
ReadEnd ReadBounded(const std::string& path, std::size_t limit, std::vector<std::uint8_t>* bytes,
                    std::string* reason) {
  std::error_code error;
  // Only a path that is not found, including a dangling link, counts as Missing. Other status
  // errors fall through to the open, which then supplies the reason. The error argument keeps
  // status from throwing on them.
  if (std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found) {
    return ReadEnd::Missing;
  }
  const std::unique_ptr<std::FILE, FileCloser> file(OpenRegularFile(path, reason));
  if (!file) {
    return ReadEnd::Failed;
  }
  // One byte more than allowed shows an oversized file without asking for its length: with a limit
  // of 1024, a count of 1025 means too large, while 1024 still passes.
  bytes->resize(limit + 1);
  const std::size_t count = std::fread(bytes->data(), 1, bytes->size(), file.get());
  if (std::ferror(file.get())) {
    *reason = "read error";
    return ReadEnd::Failed;
  }
  if (count > limit) {
    *reason = "it is larger than " + std::to_string(limit / 1024) + " KiB";
    return ReadEnd::Failed;
  }
  // Cuts the buffer to what was read; otherwise the zero filling would be taken as part of the key
  // or signature.
  bytes->resize(count);
  return ReadEnd::Read;
}

std::string FormReason(const PublicKey& key, std::size_t signatureBytes) {
  // No byte counts are given for an ECDSA key. For other keys the expected length is the key's
  // bits rounded up to whole bytes: 2048 bits give 2055 / 8 = 256.
  if (key.Kind() == KeyKind::EcdsaP256) {
    return "signed by another key, or the signature file is damaged: it holds no ECDSA P-256 "
           "signature";
  }
  return "signed by another key, or the signature file is damaged: it has " +
         std::to_string(signatureBytes) + " bytes, a signature of this " + key.Description() +
         " key has " + std::to_string((key.Bits() + 7) / 8);
}

}  // namespace

std::optional<PublicKey> ReadTrustedKey(const std::string& path, std::string* error) {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  // ReadBounded sets no reason for Missing, so that case brings its own wording.
  switch (ReadBounded(path, kMaxKeyFileBytes, &bytes, &reason)) {
    case ReadEnd::Missing:
      *error = "cannot read key file \"" + path + "\": No such file or directory";
      return std::nullopt;
    case ReadEnd::Failed:
      *error = "cannot read key file \"" + path + "\": " + reason;
      return std::nullopt;
    case ReadEnd::Read:
      break;
  }
  // The view borrows from bytes, which outlives the call.
  std::optional<PublicKey> key = PublicKey::FromPem(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &reason);
  if (!key) {
    *error = "key file \"" + path + "\" refused: " + reason;
  }
  return key;
}

std::string SignaturePathFor(const std::string& image) {
  // Appended to the full name, extension included: fw.bin gives fw.bin.sig.
  return image + ".sig";
}

const char* SignatureStateName(SignatureState state) {
  switch (state) {
    case SignatureState::Valid:
      return "valid";
    case SignatureState::Invalid:
      return "invalid";
    case SignatureState::Missing:
      return "missing";
    // Leaves the switch for the final return, which also covers a value outside the enumeration.
    case SignatureState::NotChecked:
      break;
  }
  return "not_checked";
}

SignatureCheck CheckImageSignature(const std::uint8_t* data, std::size_t size,
                                   const std::string& signaturePath, const PublicKey* key) {
  SignatureCheck check;
  check.signaturePath = signaturePath;
  // Without a key nothing is verified and state keeps its default; only the presence of a
  // signature file is noted. A failing lookup counts as not there.
  if (key == nullptr) {
    std::error_code error;
    check.signatureFileThere = std::filesystem::exists(signaturePath, error);
    return check;
  }
  // Set before the file is read, so every later return carries the fingerprint that
  // SignatureRefusalLine prints.
  check.keySha256 = key->Sha256();
  std::vector<std::uint8_t> signature;
  std::string reason;
  switch (ReadBounded(signaturePath, kMaxSignatureFileBytes, &signature, &reason)) {
    case ReadEnd::Missing:
      check.state = SignatureState::Missing;
      check.reason = "not signed: there is no signature file \"" + signaturePath + "\"";
      return check;
    case ReadEnd::Failed:
      check.signatureFileThere = true;
      // A signature file that exists but cannot be read is Invalid, not Missing, so damage is not
      // reported as an unsigned image.
      check.state = SignatureState::Invalid;
      check.reason = "the signature file cannot be read: " + reason;
      return check;
    case ReadEnd::Read:
      break;
  }
  check.signatureFileThere = true;
  // Invalid is set before verifying and only a Valid verdict replaces it; the other verdicts just
  // add their reason.
  check.state = SignatureState::Invalid;
  // Caught before Verify so that an empty file gets its own message, not one about another key.
  if (signature.empty()) {
    check.reason = "the signature file cannot be read: it is empty";
    return check;
  }
  switch (key->Verify(data, size, signature)) {
    case SignatureVerdict::Valid:
      check.state = SignatureState::Valid;
      break;
    case SignatureVerdict::NotOfThisKeysForm:
      check.reason = FormReason(*key, signature.size());
      break;
    case SignatureVerdict::Mismatch:
      check.reason =
          "the signature does not match the image (it was made over other bytes, or by another "
          "key of the same kind)";
      break;
  }
  return check;
}

// Meant for a check made with a key that did not end Valid: only then has CheckImageSignature
// filled in both reason and keySha256.
std::string SignatureRefusalLine(const std::string& image, const SignatureCheck& check) {
  return "image \"" + image + "\" refused: " + check.reason + "; trusted key SHA-256 " +
         check.keySha256;
}

}  // namespace orvan
