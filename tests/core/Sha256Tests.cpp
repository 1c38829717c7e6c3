/*
 * Checks sha256Digest against fixed expected digests, each written as 64 lowercase hex characters.
 * The cases sit in one table and run in a single loop, with each case's name attached to any
 * mismatch so a failure points at its input.
 */
#include "TavrikCore/Support/Sha256.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrik {
namespace {

// Each byte becomes two characters, high nibble first: 0xBA gives "b" then "a". The 32 bytes
// therefore give 64 characters, the same form as the expected strings.
std::string hex(const std::array<std::uint8_t, 32>& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Copies each char as one byte, with no terminator, so "abc" gives exactly three bytes.
std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return { text.begin(), text.end() };
}

// The standard's examples, then every way the padding falls: the rest of the last block leaves room
// for the length (55), only for the one bit (56 to 63), nothing (64), and the same one block on.
TEST(Sha256, DigestsTheStandardsExamplesAndEveryPaddingBoundary)
{
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string digest;
    };
    // Gives count bytes of 'a', so only the length changes between the padding cases.
    const auto as = [](std::size_t count) { return std::vector<std::uint8_t>(count, 'a'); };
    std::vector<std::uint8_t> everyByteValue;
    // Four rounds of 0 to 255 make 1024 bytes, with every value four times. That is exactly 16
    // whole 64-byte blocks.
    for (int round = 0; round < 4; ++round) {
        for (int value = 0; value < 256; ++value) {
            everyByteValue.push_back(static_cast<std::uint8_t>(value));
        }
    }
    // The million-byte case fills exactly 15625 blocks, so its padding also starts a block of its
    // own.
    const std::vector<Case> cases {
        { "nothing", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "448 bits", bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "896 bits",
            bytesOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsm"
                    "nopqrstnopqrstu"),
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { "55 bytes", as(55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318" },
        { "56 bytes", as(56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a" },
        { "63 bytes", as(63), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34" },
        { "64 bytes", as(64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb" },
        { "65 bytes", as(65), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0" },
        { "119 bytes", as(119), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb" },
        { "120 bytes", as(120), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c" },
        { "128 bytes", as(128), "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e" },
        { "every byte value", everyByteValue, "785b0751fc2c53dc14a4ce3d800e69ef9ce1009eb327ccf458afe09c242c26c9" },
        { "a million bytes", as(1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    // EXPECT rather than ASSERT, so every case still runs after one fails.
    for (const Case& c : cases) {
        EXPECT_EQ(hex(sha256Digest(c.bytes)), c.digest) << c.name;
    }
}

} // namespace
} // namespace tavrik
