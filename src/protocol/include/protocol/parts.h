// The parts of an image that an update sends: its three sections and its sound data, in the
// order a run sends them; and a set of them, which a report lists in that order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "image/image_format.h"

namespace orvan {

enum class Part : std::uint8_t { Main, Sub, Gps, Sound };
inline constexpr Part kParts[] = {Part::Main, Part::Sub, Part::Gps, Part::Sound};

constexpr Part PartOf(Section section) {
  switch (section) {
    case Section::Main:
      return Part::Main;
    case Section::Sub:
      return Part::Sub;
    case Section::Gps:
      break;
  }
  return Part::Gps;
}

class PartSet {
 public:
  constexpr PartSet() = default;
  constexpr PartSet(std::initializer_list<Part> parts) {
    for (const Part part : parts) {
      Add(part);
    }
  }

  constexpr void Add(Part part) { bits_ = static_cast<std::uint8_t>(bits_ | Bit(part)); }
  constexpr bool Has(Part part) const { return (bits_ & Bit(part)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr void Clear() { bits_ = 0; }
  // The parts held, in the order a run sends them.
  std::vector<Part> List() const {
    std::vector<Part> parts;
    for (const Part part : kParts) {
      if (Has(part)) {
        parts.push_back(part);
      }
    }
    return parts;
  }
  constexpr bool operator==(const PartSet&) const = default;

 private:
  static constexpr std::uint8_t Bit(Part part) {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(part));
  }
  std::uint8_t bits_ = 0;
};

}  // namespace orvan
