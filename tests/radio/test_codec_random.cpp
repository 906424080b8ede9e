// Bounded random-input run of the protocol parsers (the fuzz target's body):
// random bytes, and valid frames and packets with random mutations.
#include <gtest/gtest.h>

#include <random>

#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/frame_codec.h"
#include "radio/meshcore/messages.h"
#include "radio/meshcore/packet.h"
#include "tests/radio/codec_exercise.h"

namespace velkor::meshcore::testing {
namespace {

// Builds four radio-to-client frames back to back. The first nests an encrypted group text in a
// packet inside a receive log, so a changed byte can land in a frame header, a packet or
// ciphertext.
ByteVec valid_stream() {
    Packet p;
    p.path = {0xa7};
    p.payload = encrypt_group_text(kPublicChannelSecret, {1700000000, 0, 0, "Alice: Hello"});
    ByteVec out;
    for (const ByteVec& f : {*build_rx_log({0x1D, -85, build_packet(p)}), build_battery(4012, 1, 2),
                             build_ok(), build_channel_info({0, "Public", kPublicChannelSecret})}) {
        auto w = encode_radio_frame(f);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

TEST(CodecRandom, RandomBytesKeepEveryInvariant) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> len(0, 600), byte(0, 255);
    // On every third input, offsets 0, 7, 14 and 21 get client, radio, client and radio start
    // bytes, since a step of 7 flips the parity of k.
    for (int i = 0; i < 20000; ++i) {
        ByteVec data(static_cast<std::size_t>(len(rng)));
        for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
        // Bias some inputs toward start bytes so headers are exercised.
        if (i % 3 == 0)
            for (std::size_t k = 0; k < data.size(); k += 7)
                data[k] = (k % 2) ? kRadioStartByte : kClientStartByte;
        // The full input is printed in hex, so a failure can be replayed without the generator.
        ASSERT_TRUE(exercise_radio_codecs(data.data(), data.size())) << "input " << i << ": " << to_hex(data);
    }
}

TEST(CodecRandom, MutatedValidTrafficKeepsEveryInvariant) {
    std::mt19937 rng(777);
    const ByteVec base = valid_stream();
    // Checked unmutated first, so a later failure comes from the mutation.
    ASSERT_TRUE(exercise_radio_codecs(base.data(), base.size()));
    std::uniform_int_distribution<int> byte(0, 255), flips(1, 6);
    for (int i = 0; i < 20000; ++i) {
        ByteVec data = base;
        // Spans the uncut stream, so the writes must come before the resize.
        std::uniform_int_distribution<std::size_t> pos(0, data.size() - 1);
        for (int k = flips(rng); k > 0; --k) data[pos(rng)] = static_cast<std::uint8_t>(byte(rng));
        // The new length is at most size - 1: at least one byte goes, and possibly all.
        if (i % 4 == 0) data.resize(pos(rng));  // cut short
        ASSERT_TRUE(exercise_radio_codecs(data.data(), data.size())) << "input " << i << ": " << to_hex(data);
    }
}

}  // namespace
}  // namespace velkor::meshcore::testing
