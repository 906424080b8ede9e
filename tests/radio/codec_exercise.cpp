#include "tests/radio/codec_exercise.h"

#include "radio/meshcore/advert.h"
#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/codes.h"
#include "radio/meshcore/event_decoder.h"
#include "radio/meshcore/frame_codec.h"
#include "radio/meshcore/packet.h"

namespace velkor::meshcore::testing {

namespace {

// Feeds the stream in chunks whose sizes come from the data itself.
template <class Decoder>
bool feed_in_chunks(Decoder& dec, ByteSpan all, std::vector<ByteVec>& frames) {
    std::size_t pos = 0, step = 1;
    while (pos < all.size()) {
        std::size_t n = std::min(all.size() - pos, step);
        dec.feed(all.subspan(pos, n), frames);
        pos += n;
        step = (all[pos - 1] % 37) + 1;
    }
    for (const auto& f : frames)
        if (f.empty() || f.size() > kMaxFrameSize) return false;
    return true;
}

}  // namespace

bool exercise_radio_codecs(const std::uint8_t* data, std::size_t size) {
    ByteSpan in(data, size);

    // Radio -> client stream: frames bounded, buffer bounded, and chunking
    // does not change the result.
    RadioStreamDecoder whole, chunked;
    auto frames_whole = whole.feed(in);
    std::vector<ByteVec> frames_chunked;
    if (!feed_in_chunks(chunked, in, frames_chunked)) return false;
    if (frames_whole != frames_chunked) return false;
    if (whole.buffered() > kFrameHeaderSize + kMaxFrameSize) return false;
    // A frame's own encoding decodes back to it.
    for (const auto& f : frames_whole) {
        RadioStreamDecoder again;
        auto back = again.feed(encode_radio_frame(f));
        if (back.size() != 1 || back[0] != f) return false;
    }

    // Client -> radio stream, both firmware parsers.
    for (auto mode : {ClientStreamDecoder::Mode::Serial, ClientStreamDecoder::Mode::Tcp}) {
        ClientStreamDecoder d(mode);
        std::vector<ByteVec> frames;
        if (!feed_in_chunks(d, in, frames)) return false;
    }

    // Packets: whatever parses builds back to the same bytes.
    auto parsed = parse_packet(in);
    if (parsed.packet) {
        if (build_packet(*parsed.packet) != ByteVec(in.begin(), in.end())) return false;
        (void)firmware_packet_hash(*parsed.packet);
        (void)parse_advert(parsed.packet->payload);
        (void)decrypt_group_text(kPublicChannelSecret, parsed.packet->payload);
    }

    // Events: every frame the stream gave, and the input itself as a frame
    // and as the packet of an RX log push.
    EventDecoder events;
    events.rx_log().set_channel(0, "Public", kPublicChannelSecret);
    events.rx_log().set_decrypt(true);
    for (const auto& f : frames_whole) (void)events.decode(f);
    if (!in.empty()) (void)events.decode(in);
    ByteVec rx = {push::kLogRxData, 0x1D, 0xAB};
    rx.insert(rx.end(), in.begin(), in.end());
    auto ev = events.decode(rx);
    if (!ev || ev->type != EventType::RX_LOG_DATA) return false;
    return true;
}

}  // namespace velkor::meshcore::testing
