/*
 * Wraps a sample block in a 44-byte PCM header and writes all numbers byte by byte, so the result
 * does not depend on the host's byte order. The message builder synthesises at the same rate that
 * the header states, then derives the duration from the sample count.
 */
#include "morse/wav.h"

#include <cstddef>
#include <stdexcept>

namespace velkor {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

// The array type takes a four-character literal plus its terminator, so a tag of another length
// does not compile; the terminator is not written.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

std::vector<std::uint8_t> wav_bytes(const Samples& samples) {
    constexpr std::uint16_t channels = 1;
    constexpr std::uint16_t bits = 16;
    constexpr std::uint16_t block_align = channels * bits / 8;
    constexpr std::uint32_t byte_rate = static_cast<std::uint32_t>(RATE) * block_align;
    // The RIFF length fields are 32-bit: refuse a block that cannot be described rather than
    // write a header that lies about the data.
    if (samples.size() > (0xFFFFFFFFull - 36) / block_align) {
        throw std::length_error("sample block too long for a WAV file");
    }
    const std::uint32_t data_len = static_cast<std::uint32_t>(samples.size() * block_align);

    std::vector<std::uint8_t> out;
    out.reserve(44 + static_cast<std::size_t>(data_len));
    put_tag(out, "RIFF");
    // Counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk and 8 of the data
    // chunk's head, then the samples. For 7,276 samples, data_len is 14,552 and this field 14,588.
    put_u32(out, 36 + data_len);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, channels);
    put_u32(out, static_cast<std::uint32_t>(RATE));
    put_u32(out, byte_rate);
    put_u16(out, block_align);
    put_u16(out, bits);
    put_tag(out, "data");
    put_u32(out, data_len);
    // Samples little-endian, byte by byte, whatever the host's order.
    out.resize(44 + static_cast<std::size_t>(data_len));
    // Taken after the resize, since growing the vector could move its storage.
    std::uint8_t* p = out.data() + 44;
    for (std::int16_t s : samples) {
        // The unsigned copy keeps the two's complement bits, so -2 becomes 0xFFFE and is written
        // as FE FF.
        const auto u = static_cast<std::uint16_t>(s);
        *p++ = static_cast<std::uint8_t>(u & 0xFF);
        *p++ = static_cast<std::uint8_t>(u >> 8);
    }
    return out;
}

Wav build_wav(std::string_view text, double wpm, std::optional<double> fwpm, double freq, double volume) {
    const Samples samples = build_samples(text, wpm, fwpm, freq, volume, RATE);
    return {wav_bytes(samples), static_cast<double>(samples.size()) / static_cast<double>(RATE)};
}

}  // namespace velkor
