// Player: plays Morse messages one at a time, in the order queued, on a worker thread of its own,
// through the low-latency mixing stream (StreamTone) when it can be opened, otherwise through the
// file back-ends. Each message carries a tag (AudioTag: rx, tx, alert) so that a stop can aim at
// one kind of audio. It also drives the keying sidetone.
//
// The stream's device is opened in the background: construction returns at once, and the worker
// waits for the device (at most PlayerOptions::open_limit) before it plays anything. Until then
// the sidetone goes to the stream's mixer and is heard as soon as the device runs; a device that
// fails or does not open in time is reported once and the file back-ends take over for good.
//
// Threads: play, stop, sidetone_*, set_debug, set_audio_buffer, close on the caller's thread (the
// window's, in the terminal); the observers on any thread; synthesis, files, playing, on_done and
// the stream's periodic report on the worker thread; the stream's re-open lines on its device
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/file_backend.h"
#include "audio/play_request.h"
#include "audio/stream_tone.h"
#include "common/stop_signal.h"
#include "morse/synth.h"
#include "morse/wav.h"

namespace velkor {

// What a player is built from. Player() uses PlayerOptions::defaults().
struct PlayerOptions {
    // Opens the mixing stream; a throw is reported and the file back-ends are used. Absent: no
    // stream is tried.
    std::function<std::unique_ptr<StreamTone>()> open_stream;
    // The file back-end; absent: the platform's (make_platform_backend).
    std::unique_ptr<FileBackend> backend;
    // Where "[PLAYER] ..." lines go; absent: standard output.
    std::function<void(const std::string&)> log;
    // Folder in which the scratch folder is made; empty: the system's temporary folder.
    std::filesystem::path temp_root;
    // Synthesis of a message for the stream (at `rate`) and for the file back-ends. Absent: the
    // Morse core's build_samples and build_wav.
    std::function<Samples(const PlayRequest&, int rate)> synth_samples;
    std::function<Wav(const PlayRequest&)> synth_wav;
    // How long past its own length a message may take on the stream before the stream counts as
    // stalled: the message is then halted and reported as an error.
    std::chrono::milliseconds stall_margin{5000};
    // How long the stream's device may take to open before the player gives up on it.
    std::chrono::milliseconds open_limit{4000};
    // How often, while the stream plays, its counters of underflows and silent blocks are looked
    // at and reported (always when something went wrong, with set_debug also when all was well).
    std::chrono::milliseconds report_every{60000};
    // Runs on the worker thread when a message starts to sound: on the stream right after its
    // samples were handed to the mixer (which plays them from its next block), on the file
    // back-ends right before the written file is played. Not for a message stopped before that.
    // For observers (benchmarks, diagnostics): it must return quickly; a throw is reported.
    std::function<void(const PlayRequest&)> on_start;
    // Runs once on the worker thread when the stream's device has opened or the file back-ends
    // took over for good: sidetone_backend() has then its final text. Not when no stream was
    // tried (the text never changes then). It must return quickly; a throw is reported.
    std::function<void()> on_output_settled;

    // The default output (make_default_device) with the given "Audio buffer" choice, the platform
    // back-end, standard output.
    static PlayerOptions defaults(AudioBuffer buffer = AudioBuffer::Auto);
};

class Player {
public:
    static constexpr const char* SCRATCH_PREFIX = "trellan_";
    static constexpr int FILE_ROTATION = 4;

    // Creates the scratch folder (a failure is thrown), tries the stream, starts the worker.
    Player();
    explicit Player(PlayerOptions options);
    ~Player();  // close()
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Queues a message and returns at once.
    void play(PlayRequest request);

    // Drops queued entries and cuts off the current message; with a tag only those carrying it.
    void stop(std::optional<AudioTag> tag = std::nullopt);

    void sidetone_prepare(double freq = 600, double volume = 0.6);
    void sidetone_on(double freq = 600, double volume = 0.6);
    void sidetone_off();

    // Stops everything, ends the worker, closes the stream, removes the scratch folder.
    // Not to be called from on_done.
    void close();

    // Whether the stream's periodic reports are printed when all is well (the window's Debug
    // prints).
    void set_debug(bool on) { _debug = on; }
    // The operator's "Audio buffer" choice, taken up by the stream at its next quiet moment.
    void set_audio_buffer(AudioBuffer buffer);
    // The output latency the stream's device granted, in seconds; none without a running stream
    // or while the device cannot say.
    std::optional<double> output_latency() const;

    // The stream's mixer while the stream plays (its paddle keyer forms the sidetone), else null.
    std::shared_ptr<ToneMixer> live_mixer();
    // A paddle went down: the stream holds its wake-up request (caller's thread).
    void keying_due();

    // "fast (PortAudio)" or "fast (PulseAudio)" (what serves the stream), "slow (PlaySound)" or
    // "none"; "starting (PortAudio)" while the stream's device is being opened.
    std::string sidetone_backend() const;

    // Observers.
    const std::filesystem::path& scratch_dir() const { return _tmp; }
    // Whether the stream's device has opened, or failed and the file back-ends took over.
    bool output_settled() const { return _output.load() != Output::opening; }
    bool has_stream() const { return _output.load() == Output::stream; }
    StreamTone* stream() { return _stream_tone.get(); }
    std::optional<AudioTag> current_tag() const;
    std::vector<AudioTag> queued_tags() const;
    bool sidetone_file_playing() const { return _side_on; }

private:
    enum class Output { opening, stream, files };

    void run();
    void settle_output();
    void report_stream(bool at_close);
    void play_on_stream(const PlayRequest& e);
    void play_on_files(const PlayRequest& e);
    void halt_sound() noexcept;
    void started(const PlayRequest& e);
    void report_output_settled();
    void log(const std::string& line) const;

    PlayerOptions _opt;
    std::unique_ptr<FileBackend> _backend;
    std::unique_ptr<StreamTone> _stream_tone;
    std::atomic<Output> _output{Output::files};  // set by the worker once the device has opened
    std::string _output_kind = "PortAudio";      // written by the worker before _output becomes stream
    std::filesystem::path _tmp;
    std::atomic<bool> _debug{false};

    mutable std::mutex _lock;  // guards _q, _cur_tag, _closing
    std::condition_variable _cv;
    std::deque<PlayRequest> _q;
    std::optional<AudioTag> _cur_tag;
    bool _closing = false;
    StopSignal _stop;

    // Worker thread only (and the closing thread once the worker has ended).
    int _n = 0;
    ToneMixer::Stats _reported;
    std::chrono::steady_clock::time_point _next_report;

    // Caller's thread only.
    std::optional<std::pair<int, long long>> _side_key;
    bool _side_on = false;
    bool _closed = false;

    std::thread _worker;
};

}  // namespace velkor
