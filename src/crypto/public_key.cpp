/*
 * Describes a key in words, giving the size in bits only for RSA.
 */
#include "crypto/public_key.h"

namespace orvan {

std::string PublicKey::Description() const {
  return kind_ == KeyKind::EcdsaP256 ? "ECDSA P-256" : "RSA " + std::to_string(bits_) + "-bit";
}

}  // namespace orvan
