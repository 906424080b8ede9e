/*
 * Checks the WAV encoder byte by byte and the lengths of whole messages. wav_bytes() is compared
 * with a header written out by hand, then build_wav() is held to known sample counts and to the
 * output of build_samples() for the same arguments.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "morse/wav.h"

namespace velkor {
namespace {

// Reads a little-endian header field; the caller must make sure that i + 3 is inside the vector.
// The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not fit
// when shifted by 24.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t i) {
    return std::uint32_t(b[i]) | std::uint32_t(b[i + 1]) << 8 | std::uint32_t(b[i + 2]) << 16 |
           std::uint32_t(b[i + 3]) << 24;
}

TEST(WavBytes, HeaderAndLittleEndianSamples) {
    const Samples samples = {0, 1, -2, 32767, -32768, 0x1234};
    const std::vector<std::uint8_t> expected = {
        'R',  'I',  'F',  'F',  48,   0,    0,   0,                                     // 36 + 12 data bytes
        'W',  'A',  'V',  'E',  'f',  'm',  't', ' ', 16,   0,    0,    0,    1,    0,  // PCM
        1,    0,                                                                        // mono
        0x22, 0x56, 0,    0,                                                            // 22050
        0x44, 0xAC, 0,    0,  // 44100 bytes per second
        2,    0,              // block alignment
        16,   0,              // bits per sample
        'd',  'a',  't',  'a',  12,   0,    0,   0,   0x00, 0x00, 0x01, 0x00, 0xFE, 0xFF,
        0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12,
    };
    EXPECT_EQ(wav_bytes(samples), expected);
}

TEST(WavBytes, EmptyBlockIsAHeaderOnly) {
    const auto b = wav_bytes({});
    // Fatal on a mismatch, since the reads below reach byte 43.
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(u32_at(b, 4), 36u);
    EXPECT_EQ(u32_at(b, 40), 0u);
}

TEST(BuildWav, EAt15) {
    const Wav w = build_wav("E", 15);
    // One dit at 15 is 0.08 s * 22050 = 1764 samples; the other 5512 are about a quarter of a
    // second of padding.
    ASSERT_EQ(w.bytes.size(), 44u + 2 * 7276);
    EXPECT_EQ(u32_at(w.bytes, 4), 36u + 2 * 7276);
    EXPECT_EQ(u32_at(w.bytes, 24), 22050u);
    EXPECT_EQ(u32_at(w.bytes, 40), 2u * 7276);
    EXPECT_DOUBLE_EQ(w.duration, 7276.0 / 22050.0);
    EXPECT_NEAR(w.duration, 0.32998, 5e-6);
}

TEST(BuildWav, EEEAt20) {
    const Wav w = build_wav("EEE", 20, std::nullopt, 880, 0.6);
    // Three dits and two gaps of 3 dits make 9 * 1323 = 11907 samples, plus 5512 gives 17419.
    EXPECT_EQ(w.bytes.size(), 44u + 2 * 17419);
    EXPECT_NEAR(w.duration, 0.790, 5e-4);
}

TEST(BuildWav, BytesAreTheSamplesOfBuildSamples) {
    const Samples s = build_samples("CQ <AR>", 18, 12.0, 650, 0.7);
    const Wav w = build_wav("CQ <AR>", 18, 12.0, 650, 0.7);
    EXPECT_EQ(w.bytes, wav_bytes(s));
    for (std::size_t i = 0; i < s.size(); i += 97) {
        // Rebuilds the sample without wav_bytes(): the bytes FE FF join to 0xFFFE, and the cast
        // makes that -2.
        const auto v = static_cast<std::int16_t>(w.bytes[44 + 2 * i] | w.bytes[45 + 2 * i] << 8);
        ASSERT_EQ(v, s[i]) << "sample " << i;
    }
}

}  // namespace
}  // namespace velkor
