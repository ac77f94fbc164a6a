// --key FILE and --signature FILE of `info`, `update` and `update-all`: the public key that
// vouches for images, and where the image's signature is (IMAGE.sig beside it by default);
// and the signature's member of the JSON outputs and the log.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "crypto/public_key.h"
#include "image/image_signature.h"

namespace orvan::cli {

struct SignatureOptions {
  std::string key;        // --key FILE; empty: signatures are not checked
  std::string signature;  // --signature FILE; empty: IMAGE.sig
};

void AddSignatureOptions(CLI::App& command, SignatureOptions& options);

// Reads the key --key names (nothing without --key). False when it cannot be used, said on
// standard error: a usage error (exit 2), before the image is read or any device touched.
bool LoadTrustedKey(const SignatureOptions& options, std::optional<PublicKey>& key);

// {"state": "valid"|"invalid"|"missing"|"not_checked", "key_sha256": the trusted key's
//  fingerprint or null, "file": the signature file when it is there, else null,
//  "reason": why it is invalid or missing, else null}
nlohmann::ordered_json SignatureJson(const SignatureCheck& check);

}  // namespace orvan::cli
