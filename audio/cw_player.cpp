/*
 * Plays queued Morse messages one at a time on a worker thread and keys the sidetone from the
 * caller's thread. play() fills a queue guarded by _lock; run() first settles whether the stream
 * or the file back-end serves the output, then takes entries, synthesises them and hands them
 * over. stop() sets _stop and halts the sound, and the worker checks that flag between its steps.
 * The atomic _output picks the path on both threads; once the worker runs it changes at most once,
 * from opening to stream or files.
 */
#include "audio/cw_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "audio/audio_error.h"
#include "audio/count_text.h"
#include "audio/scratch_dir.h"
#include "audio/tone_mixer.h"

namespace velkor {

namespace {

// The looped sidetone file: 0.2 s at 22,050 Hz, a whole number of cycles for a 5 Hz multiple.
constexpr int SIDETONE_SAMPLES = static_cast<int>(RATE * 0.2);

// The loop must end where it begins or each repeat clicks: 600 Hz for 0.2 s is exactly 120 cycles.
// The clamp keeps the amplitude within 16 bits, so a volume of 1.5 gives 32767 at most.
Samples sidetone_loop(int f, double volume) {
    Samples s(SIDETONE_SAMPLES);
    const double amp = 32767.0 * std::clamp(volume, 0.0, 1.0);
    for (int i = 0; i < SIDETONE_SAMPLES; ++i)
        s[i] = static_cast<std::int16_t>(amp * std::sin(2.0 * std::numbers::pi * f * i / RATE));
    return s;
}

}  // namespace

PlayerOptions PlayerOptions::defaults(AudioBuffer buffer) {
    PlayerOptions o;
    o.open_stream = [buffer] { return std::make_unique<StreamTone>(600, 0.6, buffer); };
    return o;
}

Player::Player() : Player(PlayerOptions::defaults()) {}

Player::Player(PlayerOptions options) : _opt(std::move(options)) {
    // Filling the empty functions here lets the worker call them without a test.
    if (!_opt.synth_samples)
        _opt.synth_samples = [](const PlayRequest& r, int rate) {
            return build_samples(r.text, r.wpm, r.fwpm, r.freq, r.volume, rate);
        };
    if (!_opt.synth_wav)
        _opt.synth_wav = [](const PlayRequest& r) {
            return build_wav(r.text, r.wpm, r.fwpm, r.freq, r.volume);
        };
    _backend = _opt.backend ? std::move(_opt.backend) : make_platform_backend();

    // A failure here leaves the constructor before any stream or worker exists.
    _tmp = make_scratch_dir(SCRATCH_PREFIX, _opt.temp_root);

    if (_opt.open_stream) {
        try {
            _stream_tone = _opt.open_stream();
        } catch (...) {
            _stream_tone.reset();
            log("[PLAYER] PortAudio sidetone unavailable: " + describe_current());
        }
    }
    // Set before the worker starts, because run() reads it first to decide whether there is a
    // device to wait for.
    _output = _stream_tone ? Output::opening : Output::files;
    if (_stream_tone) _stream_tone->set_log([this](const std::string& line) { log(line); });

    try {
        // Started last, as run() uses the members set above. If the thread cannot be created the
        // destructor will not run, so the handler closes the stream and removes the folder itself.
        _worker = std::thread([this] { run(); });
    } catch (...) {
        if (_stream_tone) _stream_tone->close(std::chrono::nanoseconds::zero());
        remove_tree_quietly(_tmp);
        throw;
    }
}

Player::~Player() {
    close();
}

// Reached from the caller's, the worker's and the stream's device thread, so a log function given
// in the options must cope with that.
void Player::log(const std::string& line) const {
    if (_opt.log) {
        _opt.log(line);
        return;
    }
    diag(line);
}

void Player::play(PlayRequest request) {
    {
        std::lock_guard lock(_lock);
        // A message queued after closing began is dropped, and its on_done never runs.
        if (_closing) return;
        _q.push_back(std::move(request));
    }
    _cv.notify_one();
}

// With rx, tx, rx queued, stop(tx) keeps both rx entries in order and cuts the current message
// only if it is tx. Dropped entries never get their on_done.
void Player::stop(std::optional<AudioTag> tag) {
    std::deque<PlayRequest> dropped;  // destroyed outside the lock
    bool reaches_current = false;
    {
        std::lock_guard lock(_lock);
        std::deque<PlayRequest> kept;
        for (auto& e : _q) {
            if (tag && e.tag != *tag)
                kept.push_back(std::move(e));
            else
                dropped.push_back(std::move(e));
        }
        _q = std::move(kept);
        reaches_current = !tag || (_cur_tag && *_cur_tag == *tag);
        // Set under the lock the worker takes entries with, so that the flag cannot be cleared
        // by a take that this stop did not see.
        if (reaches_current) _stop.set();
    }
    if (reaches_current) halt_sound();
}

std::string Player::sidetone_backend() const {
    switch (_output.load()) {
        case Output::opening:
            return "starting (PortAudio)";
        case Output::stream:
            return "fast (" + _output_kind + ")";
        case Output::files:
            break;
    }
    return _backend->sidetone_text();
}

void Player::halt_sound() noexcept {
    try {
        if (_output.load() != Output::files)
            _stream_tone->halt();
        else if (_backend)
            _backend->halt();
    } catch (...) {
        // Stopping goes on (the stop flag is set); the failure is only reported.
        log("[PLAYER] halt error: " + describe_current());
    }
}

// While the device is still opening, the sidetone goes to the stream's mixer: nothing is heard
// until the device runs, and a key held meanwhile sounds from then on.
std::shared_ptr<ToneMixer> Player::live_mixer() {
    // Null while the device is still opening too, although the sidetone already goes to that
    // mixer.
    return _output.load() == Output::stream ? _stream_tone->shared_mixer() : nullptr;
}

void Player::keying_due() {
    if (_output.load() == Output::stream) _stream_tone->sound_due();
}

void Player::sidetone_prepare(double freq, double volume) {
    if (_output.load() != Output::files) _stream_tone->set_tone(freq, volume);
}

void Player::sidetone_on(double freq, double volume) {
    if (_output.load() != Output::files) {
        _stream_tone->set_tone(freq, volume);
        _stream_tone->on();
        return;
    }
    // A loop already running is left alone, so a new pitch or volume is heard only after
    // sidetone_off().
    if (_side_on || !_backend->can_loop()) return;
    const int f = ToneMixer::round_pitch(freq);
    if (!std::isfinite(volume)) throw std::invalid_argument("volume must be a finite number");
    // Volume counts in whole percent, so 0.601 and 0.6 both give 60 and share one file. The file
    // is written again only when pitch or percent changes.
    const std::pair<int, long long> key{f, std::llround(std::nearbyint(volume * 100.0))};
    const auto file = _tmp / "sidetone.wav";
    if (key != _side_key) {
        write_file(file, wav_bytes(sidetone_loop(f, volume)));
        _side_key = key;
    }
    _backend->play_loop(file);
    _side_on = true;
}

void Player::sidetone_off() {
    if (_output.load() != Output::files) {
        _stream_tone->off();
        return;
    }
    if (_side_on) {
        _side_on = false;
        halt_sound();
    }
}

void Player::set_audio_buffer(AudioBuffer buffer) {
    if (_output.load() != Output::files) _stream_tone->choose(buffer);
}

std::optional<double> Player::output_latency() const {
    if (_output.load() != Output::stream) return std::nullopt;
    const double granted = _stream_tone->latency().granted;
    if (granted <= 0) return std::nullopt;
    return granted;
}

std::optional<AudioTag> Player::current_tag() const {
    std::lock_guard lock(_lock);
    return _cur_tag;
}

std::vector<AudioTag> Player::queued_tags() const {
    std::lock_guard lock(_lock);
    std::vector<AudioTag> tags;
    for (const auto& e : _q) tags.push_back(e.tag);
    return tags;
}

void Player::settle_output() {
    const StreamTone::Opened r = _stream_tone->wait_open(_opt.open_limit);
    if (r.ok) {
        if (!r.kind.empty()) _output_kind = r.kind;
        log("[PLAYER] " + _output_kind + " output: " + r.description);
        // Stored after _output_kind is complete: a thread that reads stream here may then read the
        // string without a lock.
        _output = Output::stream;
        report_output_settled();
        return;
    }
    // Given up for good: if the device ever comes back from its library, it closes by itself.
    _stream_tone->close(std::chrono::nanoseconds::zero());
    // close() also ends the wait through interrupt_open(); that is no device failure, so it is not
    // logged.
    bool closing;
    {
        std::lock_guard lock(_lock);
        closing = _closing;
    }
    if (!closing) log("[PLAYER] PortAudio sidetone unavailable: " + r.error);
    _output = Output::files;
    report_output_settled();
}

void Player::report_output_settled() {
    if (!_opt.on_output_settled) return;
    try {
        _opt.on_output_settled();
    } catch (...) {
        log("[PLAYER] on_output_settled error: " + describe_current());
    }
}

namespace {

std::string stats_text(const ToneMixer::Stats& s) {
    return count_of(s.underflows, "underflow", "underflows") + ", " +
           count_of(s.silent_blocks, "silent block", "silent blocks") + ", " +
           count_of(s.stalls, "stall", "stalls") + " in " +
           count_of(s.sounding_blocks, "sounding block", "sounding blocks");
}

}  // namespace

// The counters run from the start, so a period is the difference from the last report: 5
// underflows now and 3 then give 2. The report at close uses the totals instead.
void Player::report_stream(bool at_close) {
    const ToneMixer::Stats now = _stream_tone->mixer().stats();
    ToneMixer::Stats d;
    d.blocks = now.blocks - _reported.blocks;
    d.sounding_blocks = now.sounding_blocks - _reported.sounding_blocks;
    d.silent_blocks = now.silent_blocks - _reported.silent_blocks;
    d.underflows = now.underflows - _reported.underflows;
    d.stalls = now.stalls - _reported.stalls;
    _reported = now;
    if (at_close) {
        if (now.underflows > 0 || now.silent_blocks > 0 || now.stalls > 0 || _debug)
            log("[PLAYER] stream at close: " + stats_text(now) + " since start");
        return;
    }
    const bool trouble = d.underflows > 0 || d.silent_blocks > 0 || d.stalls > 0;
    if (trouble || (_debug && d.sounding_blocks > 0)) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%g", std::chrono::duration<double>(_opt.report_every).count());
        log("[PLAYER] stream: " + stats_text(d) + " in the last " + secs + " s (" +
            count_of(now.underflows, "underflow", "underflows") + ", " +
            count_of(now.silent_blocks, "silent block", "silent blocks") + ", " +
            count_of(now.stalls, "stall", "stalls") + " since start)");
    }
}

void Player::run() {
    if (_output.load() == Output::opening) settle_output();
    _next_report = std::chrono::steady_clock::now() + _opt.report_every;
    for (;;) {
        PlayRequest e;
        {
            std::unique_lock lock(_lock);
            // Only a running stream has counters to report, so only then does the wait time out.
            // The lock is released for the report so that logging does not hold up play() or
            // stop().
            while (!_closing && _q.empty()) {
                if (_output.load() != Output::stream) {
                    _cv.wait(lock);
                } else if (_cv.wait_until(lock, _next_report) == std::cv_status::timeout) {
                    lock.unlock();
                    report_stream(false);
                    _next_report = std::chrono::steady_clock::now() + _opt.report_every;
                    lock.lock();
                }
            }
            // Leaves without playing whatever is still queued.
            if (_closing) return;
            e = std::move(_q.front());
            _q.pop_front();
            // Clearing the flag and setting _cur_tag under one lock leaves stop() no gap: earlier
            // it finds the entry in the queue, later it finds the tag.
            _stop.clear();
            _cur_tag = e.tag;
        }
        try {
            if (_output.load() == Output::stream)
                play_on_stream(e);
            else
                play_on_files(e);
        } catch (...) {
            // One failed message does not end the worker, and its on_done still runs unless it was
            // stopped.
            log("[PLAYER] error: " + describe_current());
        }
        // With a queue that never empties the wait above is not reached, so the report is also due
        // here.
        if (_output.load() == Output::stream && std::chrono::steady_clock::now() >= _next_report) {
            report_stream(false);
            _next_report = std::chrono::steady_clock::now() + _opt.report_every;
        }
        bool stopped;
        {
            std::lock_guard lock(_lock);
            _cur_tag.reset();
            stopped = _stop.is_set();
        }
        // Called without the lock, so on_done may itself call play() or stop().
        if (e.on_done && !stopped) {
            try {
                e.on_done();
            } catch (...) {
                log("[PLAYER] on_done error: " + describe_current());
            }
        }
    }
}

void Player::play_on_stream(const PlayRequest& e) {
    const int rate = _stream_tone->rate();
    Samples samples = _opt.synth_samples(e, rate);
    if (_stop.is_set()) return;  // stopped while synthesising: never heard
    const auto length = std::chrono::duration<double>(double(samples.size()) / rate);
    _stream_tone->play_samples(std::move(samples));
    // A stop between the check above and the hand-over halted nothing: halt now.
    if (_stop.is_set())
        _stream_tone->halt();
    else
        started(e);
    // With the default margin, 44,100 samples at a rate of 22,050 give 2 s of sound and a limit of
    // 7 s.
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(length) + _opt.stall_margin;
    if (!_stream_tone->wait_done_for(limit)) {
        _stream_tone->halt();
        throw AudioError("TimeoutError", "the audio stream stopped playing");
    }
}

void Player::play_on_files(const PlayRequest& e) {
    Wav wav = _opt.synth_wav(e);
    // Names go round msg0 to msg3, so a file is overwritten only after three other messages have
    // been written.
    const auto file = _tmp / ("msg" + std::to_string(_n % FILE_ROTATION) + ".wav");
    write_file(file, wav.bytes);
    ++_n;
    // A message stopped during synthesis is not announced; the back-end receives the stop flag
    // itself.
    if (!_stop.is_set()) started(e);
    _backend->play(file, wav.duration, _stop);
}

void Player::started(const PlayRequest& e) {
    if (!_opt.on_start) return;
    try {
        _opt.on_start(e);
    } catch (...) {
        log("[PLAYER] on_start error: " + describe_current());
    }
}

// The order matters: stop() cuts the current sound, _closing ends the loop, and interrupt_open()
// frees a worker waiting for the device, so that the join does not last.
void Player::close() {
    if (_closed) return;
    _closed = true;
    stop();
    {
        std::lock_guard lock(_lock);
        _closing = true;
    }
    _cv.notify_all();
    // A worker still waiting for the device to open must not hold the close up.
    if (_stream_tone) _stream_tone->interrupt_open();
    bool worker_ended = false;
    if (_worker.joinable()) {
        // A thread cannot join itself, so a close on the worker thread detaches it.
        if (_worker.get_id() == std::this_thread::get_id()) {
            _worker.detach();
        } else {
            _worker.join();
            worker_ended = true;
        }
    }
    if (_stream_tone) {
        if (_output.load() == Output::stream) {
            // The report uses _reported, which belongs to the worker until it has ended.
            if (worker_ended) report_stream(true);
            _stream_tone->close();
        } else {
            // A device that never came into use is not waited for.
            _stream_tone->close(std::chrono::nanoseconds::zero());
        }
    }
    // Comes after the join, when the worker writes no more files there.
    remove_tree_quietly(_tmp);
}

}  // namespace velkor
