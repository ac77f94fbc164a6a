// A call of the system's cryptography that cannot fail on valid arguments (a digest, a context
// of a loaded key) failed: the library itself is broken, and no result can be trusted.
#pragma once

namespace orvan {

[[noreturn]] void CryptoLibraryFailed(const char* call);

}  // namespace orvan
