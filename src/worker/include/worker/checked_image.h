// The image a device update sends: the file read whole once and checked in memory as "Open"
// checks it, and its signature checked over the same bytes when a trusted key is given. Every
// run sends these bytes, so every device gets the image that was checked, whatever becomes of
// the file meanwhile; several devices' runs share one reading.
#pragma once

#include <string>

#include "crypto/public_key.h"
#include "image/image_bytes.h"
#include "image/image_check.h"
#include "image/image_signature.h"

namespace orvan {

struct CheckedImage {
  std::string path;
  ImageCheckResult check;    // check.opened false: check.openError says why it cannot be read
  ImageBytes bytes;          // the file's bytes as checked; nullptr when it could not be read
  std::string sha256;        // of those bytes, lower-case hex; empty when it could not be read
  SignatureCheck signature;  // of those bytes; NotChecked without a key or without bytes

  bool Usable() const { return check.opened && check.valid; }
};

// What vouches for an image: the trusted key (none: signatures are not checked) and the
// signature file (empty: IMAGE.sig beside the image).
struct ImageTrust {
  const PublicKey* key = nullptr;
  std::string signaturePath;
};

CheckedImage ReadAndCheckImage(const std::string& path, const ImageTrust& trust = {});

}  // namespace orvan
