/*
 * Computes a SHA-256 digest in a single pass over a byte span. Whole 64-byte blocks are compressed
 * straight from the input. The leftover bytes, the padding and the bit length are then compressed
 * from a local buffer of one or two blocks. compress expands each block's sixteen big-endian words
 * into a 64-word schedule, runs 64 rounds, and adds the result into the eight-word state, which is
 * finally written out big-endian as the 32 bytes.
 */
#include "TavrikCore/Support/Sha256.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace tavrik {

namespace {

constexpr std::size_t blockSize = 64;

constexpr std::array<std::uint32_t, 64> roundConstants {
    0x428a2f98,
    0x71374491,
    0xb5c0fbcf,
    0xe9b5dba5,
    0x3956c25b,
    0x59f111f1,
    0x923f82a4,
    0xab1c5ed5,
    0xd807aa98,
    0x12835b01,
    0x243185be,
    0x550c7dc3,
    0x72be5d74,
    0x80deb1fe,
    0x9bdc06a7,
    0xc19bf174,
    0xe49b69c1,
    0xefbe4786,
    0x0fc19dc6,
    0x240ca1cc,
    0x2de92c6f,
    0x4a7484aa,
    0x5cb0a9dc,
    0x76f988da,
    0x983e5152,
    0xa831c66d,
    0xb00327c8,
    0xbf597fc7,
    0xc6e00bf3,
    0xd5a79147,
    0x06ca6351,
    0x14292967,
    0x27b70a85,
    0x2e1b2138,
    0x4d2c6dfc,
    0x53380d13,
    0x650a7354,
    0x766a0abb,
    0x81c2c92e,
    0x92722c85,
    0xa2bfe8a1,
    0xa81a664b,
    0xc24b8b70,
    0xc76c51a3,
    0xd192e819,
    0xd6990624,
    0xf40e3585,
    0x106aa070,
    0x19a4c116,
    0x1e376c08,
    0x2748774c,
    0x34b0bcb5,
    0x391c0cb3,
    0x4ed8aa4a,
    0x5b9cca4f,
    0x682e6ff3,
    0x748f82ee,
    0x78a5636f,
    0x84c87814,
    0x8cc70208,
    0x90befffa,
    0xa4506ceb,
    0xbef9a3f7,
    0xc67178f2,
};

using State = std::array<std::uint32_t, 8>;

void compress(State& state, const std::uint8_t* block)
{
    std::array<std::uint32_t, 64> schedule {};
    // Words are read big-endian, as SHA-256 requires, whatever the host byte order.
    for (std::size_t index = 0; index < 16; ++index) {
        const std::uint8_t* word = block + index * 4;
        schedule[index] = std::uint32_t { word[0] } << 24 | std::uint32_t { word[1] } << 16
            | std::uint32_t { word[2] } << 8 | std::uint32_t { word[3] };
    }
    // Each later word mixes four earlier ones, so the schedule must be filled in index order.
    for (std::size_t index = 16; index < 64; ++index) {
        const std::uint32_t early = schedule[index - 15];
        const std::uint32_t late = schedule[index - 2];
        const std::uint32_t sigma0 = std::rotr(early, 7) ^ std::rotr(early, 18) ^ (early >> 3);
        const std::uint32_t sigma1 = std::rotr(late, 17) ^ std::rotr(late, 19) ^ (late >> 10);
        schedule[index] = schedule[index - 16] + sigma0 + schedule[index - 7] + sigma1;
    }
    auto [a, b, c, d, e, f, g, h] = state;
    // The eight working values shift down one place each round; only a and e take freshly computed
    // values.
    for (std::size_t round = 0; round < 64; ++round) {
        const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t first = h + sum1 + choice + roundConstants[round] + schedule[round];
        const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        h = g;
        g = f;
        f = e;
        e = d + first;
        d = c;
        c = b;
        b = a;
        a = first + sum0 + majority;
    }
    const State rounds { a, b, c, d, e, f, g, h };
    // The round results are added to the state that entered the block, wrapping mod 2^32, rather
    // than replacing it.
    for (std::size_t index = 0; index < state.size(); ++index) {
        state[index] += rounds[index];
    }
}

} // namespace

std::array<std::uint8_t, 32> sha256Digest(std::span<const std::uint8_t> bytes)
{
    State state { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    const std::size_t whole = bytes.size() / blockSize;
    for (std::size_t block = 0; block < whole; ++block) {
        compress(state, bytes.data() + block * blockSize);
    }
    // The rest, a one bit, zeros and the length in bits fill one block, or two when the rest
    // leaves no room for the length.
    std::array<std::uint8_t, 2 * blockSize> tail {};
    // For example, 100 bytes give whole = 1 and rest = 36.
    const std::size_t rest = bytes.size() - whole * blockSize;
    std::copy_n(bytes.data() + whole * blockSize, rest, tail.begin());
    // rest is at most 63, so the 0x80 byte always lands inside the first tail block; the bytes
    // after it are already zero.
    tail[rest] = 0x80;
    // The length takes the last 8 bytes of the padded tail. Rest 0 to 55 leaves room for 0x80 and
    // the length in one block (rest 36 gives 64 bytes). Rest 56 to 63 needs a second block (rest
    // 60 gives 128).
    const std::size_t tailLength = rest < blockSize - 8 ? blockSize : 2 * blockSize;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (std::size_t index = 0; index < 8; ++index) {
        // The bit length is written big-endian, least significant byte in the tail's last place.
        tail[tailLength - 1 - index] = static_cast<std::uint8_t>(bits >> (8 * index));
    }
    for (std::size_t offset = 0; offset < tailLength; offset += blockSize) {
        compress(state, tail.data() + offset);
    }
    std::array<std::uint8_t, 32> digest {};
    for (std::size_t index = 0; index < state.size(); ++index) {
        for (std::size_t byte = 0; byte < 4; ++byte) {
            // Each state word is written most significant byte first.
            digest[index * 4 + byte] = static_cast<std::uint8_t>(state[index] >> (24 - 8 * byte));
        }
    }
    return digest;
}

} // namespace tavrik
