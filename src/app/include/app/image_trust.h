// The trusted key of the dialogs: the settings file's section "trusted_key" names a public key
// file ("KEY_FILE"). Without that section the dialogs take every image as they always have;
// with it, "Open", the start-up re-check and Start take only an image whose signature file
// (IMAGE.sig beside it) is the key's signature of the very bytes they read. A key file that
// cannot be used lets no image through: the settings asked for signed images.
//
// Threading: set at dialog start, before any run; read only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crypto/public_key.h"

namespace orvan {

struct DialogTrust {
  bool configured = false;               // the settings name a key file
  std::shared_ptr<const PublicKey> key;  // that file's key, when it can be used
  std::string keyError;                  // configured without a key: why not
};

// The trust the settings ask for: nothing when keyFile is empty, else the key read from it.
DialogTrust TrustFromSetting(const std::string& keyFile);

// Nothing when the image's bytes may be used (no key configured, or the key's signature is in
// IMAGE.sig); else the message box's text, which says why and names the key's fingerprint.
std::optional<std::string> TrustRefusal(const DialogTrust& trust, const std::uint8_t* data,
                                        std::size_t size, const std::string& imagePath);

}  // namespace orvan
