// bytes: little-endian fields of file formats, decoded one by one.
#pragma once

#include <cstdint>

namespace base {

inline std::uint16_t LittleWord(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace base
