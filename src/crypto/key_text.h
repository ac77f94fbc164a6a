// What both platforms say of a key text before its library reads it, and of a key it refused,
// so that the messages are the same on each.
#pragma once

#include <string>
#include <string_view>

namespace orvan {

inline constexpr std::string_view kPublicKeyPemBegin = "-----BEGIN PUBLIC KEY-----";

// Why the text is no PEM public key, when it plainly is not: a private key given by mistake
// (the maker's secret, which a shop never needs), or no public key block at all. Empty when
// the text has a public key block for the library to read.
std::string PemRefusal(std::string_view pem);

// The messages of keys of the wrong kind or size.
std::string OtherCurveRefusal(const std::string& curve);
std::string SmallRsaRefusal(unsigned bits);
std::string OtherKindRefusal(const std::string& kind);
inline constexpr const char* kUnreadablePublicKey =
    "the public key block cannot be read: the file is damaged";

}  // namespace orvan
