/*
 * Loads an image once and takes the content check, the SHA-256 and the signature check from the
 * same bytes in memory, so that the three results describe the same data even if the file changes
 * meanwhile.
 */
#include "worker/checked_image.h"

#include <utility>

#include "crypto/sha256.h"

namespace orvan {

CheckedImage ReadAndCheckImage(const std::string& path, const ImageTrust& trust) {
  CheckedImage image;
  image.path = path;
  image.bytes = ReadImageBytes(path, &image.check.openError);
  const std::string signaturePath =
      trust.signaturePath.empty() ? SignaturePathFor(path) : trust.signaturePath;
  image.signature.signaturePath = signaturePath;
  // After a failed read check must stay as it is: the assignment below replaces it whole,
  // openError included.
  if (image.bytes != nullptr) {
    image.check = CheckImage(image.bytes->data(), image.bytes->size(), CheckFlavour::OpenChoice);
    image.sha256 = Sha256Hex(image.bytes->data(), image.bytes->size());
    image.signature =
        CheckImageSignature(image.bytes->data(), image.bytes->size(), signaturePath, trust.key);
  }
  return image;
}

}  // namespace orvan
