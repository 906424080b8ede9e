// The sound server's own output: a PulseAudio stream (PulseAudio itself, or PipeWire's server
// for PulseAudio clients) driven through libpulse's asynchronous API, 44,100 Hz, one channel,
// 16-bit signed samples, written in blocks of FRAMES.
//
// Why not PortAudio on such a desktop: PortAudio reaches the server only through ALSA's pulse
// plugin, and after the process was held for longer than its buffer (a host that takes the
// processor away for 45-150 ms), its recovery re-creates the server's stream and the sound came
// back up to two seconds later (README, "Measured figures"). Here the buffer is asked
// explicitly: the target length is the latency asked, and the server waits for only PREBUF_BLOCKS
// blocks before it plays again after running dry, so that a stall costs about its own length.
// The stream itself is never re-created on a stall.
//
// Threads: start, reopen, ask_at_least, latency, description and close on one thread at a time
// (the device thread). libpulse's own loop thread asks for blocks: the mixer's fill, and its
// counters, are called on it (the stream's audio thread), never under a lock of ours.
#pragma once

#include <cstdint>
#include <string>

#include "audio/audio_device.h"
#include "audio/stall_watch.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace velkor {

class PulseDevice : public AudioDevice {
public:
    static constexpr unsigned RATE = 44100;
    static constexpr unsigned FRAMES = 256;
    static constexpr std::size_t BLOCK_BYTES = FRAMES * sizeof(std::int16_t);
    // What the stream asks by itself, end to end (the server splits it between the stream's
    // buffer and its sink): eight blocks, what ALSA's pulse plugin asks of the server for
    // PortAudio's shortest buffer, so that "Short" keeps the same sidetone delay and the same
    // margin on either path.
    static constexpr double NATURAL = 8.0 * FRAMES / RATE;
    // Blocks the server waits for before it plays again after the stream ran dry.
    static constexpr unsigned PREBUF_BLOCKS = 2;
    // How long the server may take to answer the connection and the stream's creation.
    static constexpr int CONNECT_LIMIT_MS = 2000;

    // `server`: the server to reach ("unix:/path"); empty: libpulse's own choice (PULSE_SERVER,
    // then the user's runtime folder). A server is never started for it.
    explicit PulseDevice(std::string server = {}, bool realtime = true)
        : server_(std::move(server)), realtime_(realtime) {}
    ~PulseDevice() override;
    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    // Throws AudioError("PulseAudioError", ...) when no server answers within CONNECT_LIMIT_MS or
    // the stream cannot be made.
    void start(ToneMixer& mixer) override;
    std::string kind() const override { return "PulseAudio"; }
    // e.g. "'velkor_null' (PulseAudio 16.1.0, native), latency 34.8 ms (asked 34.8 ms), ..."
    std::string description() const override { return description_; }
    void close() noexcept override;
    void ask_at_least(double seconds) override { at_least_ = seconds; }
    Latency latency() const override { return latency_; }
    // Only the stream is made again, on the same connection.
    void reopen(ToneMixer& mixer) override;

private:
    struct Callback {
        ToneMixer* mixer = nullptr;
        pa_stream* stream = nullptr;
        StallWatch stalls;  // reset before the stream is made; the loop thread's afterwards
        std::int16_t block[FRAMES] = {};
    };
    static void on_context_state(pa_context* c, void* user);
    static void on_stream_state(pa_stream* s, void* user);
    static void on_write(pa_stream* s, std::size_t nbytes, void* user);
    static void on_underflow(pa_stream* s, void* user);
    static void on_timeout(void* user);

    void connect();
    void open_stream(ToneMixer& mixer);
    void close_stream() noexcept;
    // Waits, with the loop locked, until `done` or the limit; false on the limit.
    template <class Done>
    bool wait_for(Done done);

    std::string server_;
    bool realtime_;
    double at_least_ = 0;
    Latency latency_;
    bool raised_ = false;
    Callback cb_;
    bool timed_out_ = false;  // under the loop's lock
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string description_;
};

}  // namespace velkor
