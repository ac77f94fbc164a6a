// SHA-256 (FIPS 180-4) of a byte string: the fingerprint by which a log names the image it
// sent, comparable with `sha256sum` of the file.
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

}  // namespace orvan
