#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tavrik {

// SHA-256 (FIPS 180-4) of all the bytes. Written here rather than taken from a crypto library:
// firmware checksums are the only digest the program computes, and loading a whole crypto library
// for them held up every start.
std::array<std::uint8_t, 32> sha256Digest(std::span<const std::uint8_t> bytes);

} // namespace tavrik
