// What an image check found in a file that an update run needs: the model code of its Main
// trailer and the versions of its parts, held as "%d" text as the device's are.
#pragma once

#include <cstdint>
#include <string>

#include "image/image_format.h"

namespace orvan {

struct ImageValues {
  std::uint8_t model = 0;  // model code of the Main trailer
  std::string main, sub, gps, sound;

  const std::string& Version(Section section) const {
    switch (section) {
      case Section::Main:
        return main;
      case Section::Sub:
        return sub;
      case Section::Gps:
        break;
    }
    return gps;
  }
};

}  // namespace orvan
