// How many RX log pushes per second the client can decode: stream framing,
// packet parsing, channel match and decryption, event record building.
#include <benchmark/benchmark.h>

#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/event_decoder.h"
#include "radio/meshcore/frame_codec.h"
#include "radio/meshcore/messages.h"
#include "radio/meshcore/packet.h"

using namespace velkor::meshcore;

namespace {

// Distinct GRP_TXT RX log frames (distinct timestamps: no cache hits).
std::vector<ByteVec> rx_frames(const ChannelSecret& key, std::size_t n) {
    std::vector<ByteVec> out;
    for (std::size_t i = 0; i < n; ++i) {
        // All packets share one path and differ in the timestamp and the station number inside the
        // encrypted text: frame 0 carries 1700000000 and station 0, frame 5 carries 1700000005 and
        // station 5.
        Packet p;
        p.path = {0xa7, 0x3c};
        p.payload =
            encrypt_group_text(key, {static_cast<std::uint32_t>(1700000000 + i), 0, 0,
                                     "W1AW: v1|check-in|station " + std::to_string(i) + "|CQ CQ de W1AW"});
        out.push_back(*build_rx_log({0x1D, -85, build_packet(p)}));
    }
    return out;
}

// Gives the decoder two secrets, in slots 0 and 3. Frames encrypted for "#cwnet" therefore have
// their secret here, while the secret for "#elsewhere" is not registered. The decoder is returned
// with its channels set, so a benchmark can start timing at once.
EventDecoder decoder_with_channels(bool decrypt) {
    EventDecoder d;
    d.rx_log().set_channel(0, "Public", kPublicChannelSecret);
    d.rx_log().set_channel(3, "CWNet", hashtag_channel_secret("#cwnet"));
    d.rx_log().set_decrypt(decrypt);
    return d;
}

void BM_RxLogDecodeDecrypt(benchmark::State& state) {
    // Encryption and frame building happen before the timed loop, so the result covers decoding
    // alone.
    auto frames = rx_frames(hashtag_channel_secret("#cwnet"), 4096);
    auto d = decoder_with_channels(true);
    std::size_t i = 0;
    for (auto _ : state) {
        auto ev = d.decode(frames[i++ % frames.size()]);
        benchmark::DoNotOptimize(ev);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RxLogDecodeDecrypt);

// Same loop as the decrypt benchmark, but the frames use a secret the decoder was not given. The
// gap between the two results shows what a known channel costs over traffic of other networks.
void BM_RxLogDecodeForeignChannel(benchmark::State& state) {
    auto frames = rx_frames(hashtag_channel_secret("#elsewhere"), 4096);
    auto d = decoder_with_channels(true);
    std::size_t i = 0;
    for (auto _ : state) {
        auto ev = d.decode(frames[i++ % frames.size()]);
        benchmark::DoNotOptimize(ev);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RxLogDecodeForeignChannel);

// Bytes as they come off a TCP socket or serial port, 64 frames per read,
// every frame distinct (no decryption cache hits).
void BM_RxLogStreamToEvents(benchmark::State& state) {
    constexpr std::size_t kPerRead = 64;
    // 64 reads of 64 frames make 4096 frames; read 2, for instance, holds frames 128 to 191.
    auto frames = rx_frames(hashtag_channel_secret("#cwnet"), kPerRead * 64);
    std::vector<ByteVec> reads;
    for (std::size_t r = 0; r < frames.size() / kPerRead; ++r) {
        ByteVec wire;
        for (std::size_t k = 0; k < kPerRead; ++k) {
            auto w = encode_radio_frame(frames[r * kPerRead + k]);
            wire.insert(wire.end(), w.begin(), w.end());
        }
        reads.push_back(std::move(wire));
    }
    auto d = decoder_with_channels(true);
    // One stream decoder serves all iterations. Each read ends on a frame boundary, so the jump
    // from the last read back to the first does not cut a frame in two.
    RadioStreamDecoder stream;
    std::vector<ByteVec> out;
    std::size_t r = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const ByteVec& wire = reads[r++ % reads.size()];
        // Emptied before each feed so that the loop below decodes just the frames of this read.
        out.clear();
        stream.feed(wire, out);
        for (const auto& f : out) {
            auto ev = d.decode(f);
            benchmark::DoNotOptimize(ev);
        }
        bytes += static_cast<std::int64_t>(wire.size());
    }
    // An item is a frame, not a read: 10 iterations count as 640 items. The byte count uses the
    // encoded reads, framing included.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPerRead));
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RxLogStreamToEvents);

}  // namespace

BENCHMARK_MAIN();
