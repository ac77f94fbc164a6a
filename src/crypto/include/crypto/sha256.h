// SHA-256 of a byte string, from the platform's own cryptography (OpenSSL's libcrypto on Linux,
// CNG on Windows): the fingerprint by which a log names the image it sent, comparable with
// `sha256sum` of the file, and the digest a signature is checked over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvan {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(const std::uint8_t* data, std::size_t size);

// The digest as 64 lower-case hexadecimal digits, as `sha256sum` prints it.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

// Any bytes as lower-case hexadecimal digits.
std::string HexText(const std::uint8_t* data, std::size_t size);

}  // namespace orvan
