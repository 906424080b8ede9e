#include "audio/cw_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "audio/audio_error.h"
#include "audio/scratch_dir.h"
#include "audio/tone_mixer.h"

namespace velkor {

namespace {

// The looped sidetone file: 0.2 s at 22,050 Hz, a whole number of cycles for a 5 Hz multiple.
constexpr int SIDETONE_SAMPLES = static_cast<int>(RATE * 0.2);

Samples sidetone_loop(int f, double volume) {
    Samples s(SIDETONE_SAMPLES);
    const double amp = 32767.0 * std::clamp(volume, 0.0, 1.0);
    for (int i = 0; i < SIDETONE_SAMPLES; ++i)
        s[i] = static_cast<std::int16_t>(amp * std::sin(2.0 * std::numbers::pi * f * i / RATE));
    return s;
}

}  // namespace

PlayerOptions PlayerOptions::defaults() {
    PlayerOptions o;
    o.open_stream = [] { return std::make_unique<StreamTone>(600, 0.6); };
    return o;
}

Player::Player() : Player(PlayerOptions::defaults()) {}

Player::Player(PlayerOptions options) : _opt(std::move(options)) {
    if (!_opt.synth_samples)
        _opt.synth_samples = [](const PlayRequest& r, int rate) {
            return build_samples(r.text, r.wpm, r.fwpm, r.freq, r.volume, rate);
        };
    if (!_opt.synth_wav)
        _opt.synth_wav = [](const PlayRequest& r) {
            return build_wav(r.text, r.wpm, r.fwpm, r.freq, r.volume);
        };
    _backend = _opt.backend ? std::move(_opt.backend) : make_platform_backend();

    _tmp = make_scratch_dir(SCRATCH_PREFIX, _opt.temp_root);

    if (_opt.open_stream) {
        try {
            _stream_tone = _opt.open_stream();
        } catch (...) {
            _stream_tone.reset();
            log("[PLAYER] PortAudio sidetone unavailable: " + describe_current());
        }
    }
    _sidetone_backend = _stream_tone ? "fast (PortAudio)" : _backend->sidetone_text();

    try {
        _worker = std::thread([this] { run(); });
    } catch (...) {
        if (_stream_tone) _stream_tone->close();
        remove_tree_quietly(_tmp);
        throw;
    }
}

Player::~Player() {
    close();
}

void Player::log(const std::string& line) const {
    if (_opt.log) {
        _opt.log(line);
        return;
    }
    diag(line);
}

void Player::play(std::string text, double wpm, std::optional<double> fwpm, double freq, double volume,
                  std::function<void()> on_done, std::string tag) {
    play(PlayRequest{std::move(text), wpm, fwpm, freq, volume, std::move(on_done), std::move(tag)});
}

void Player::play(PlayRequest request) {
    {
        std::lock_guard lock(_lock);
        if (_closing) return;
        _q.push_back(std::move(request));
    }
    _cv.notify_one();
}

void Player::stop(std::optional<std::string> tag) {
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

void Player::halt_sound() noexcept {
    try {
        if (_stream_tone)
            _stream_tone->halt();
        else if (_backend)
            _backend->halt();
    } catch (...) {
        // Stopping goes on (the stop flag is set); the failure is only reported.
        log("[PLAYER] halt error: " + describe_current());
    }
}

void Player::sidetone_prepare(double freq, double volume) {
    if (_stream_tone) _stream_tone->set_tone(freq, volume);
}

void Player::sidetone_on(double freq, double volume) {
    if (_stream_tone) {
        _stream_tone->set_tone(freq, volume);
        _stream_tone->on();
        return;
    }
    if (_side_on || !_backend->can_loop()) return;
    const int f = ToneMixer::round_pitch(freq);
    if (!std::isfinite(volume)) throw std::invalid_argument("volume must be a finite number");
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
    if (_stream_tone) {
        _stream_tone->off();
        return;
    }
    if (_side_on) {
        _side_on = false;
        halt_sound();
    }
}

std::optional<std::string> Player::current_tag() const {
    std::lock_guard lock(_lock);
    return _cur_tag;
}

std::vector<std::string> Player::queued_tags() const {
    std::lock_guard lock(_lock);
    std::vector<std::string> tags;
    for (const auto& e : _q) tags.push_back(e.tag);
    return tags;
}

void Player::run() {
    for (;;) {
        PlayRequest e;
        {
            std::unique_lock lock(_lock);
            _cv.wait(lock, [this] { return _closing || !_q.empty(); });
            if (_closing) return;
            e = std::move(_q.front());
            _q.pop_front();
            _stop.clear();
            _cur_tag = e.tag;
        }
        try {
            if (_stream_tone)
                play_on_stream(e);
            else
                play_on_files(e);
        } catch (...) {
            log("[PLAYER] error: " + describe_current());
        }
        bool stopped;
        {
            std::lock_guard lock(_lock);
            _cur_tag.reset();
            stopped = _stop.is_set();
        }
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
    if (_stop.is_set()) _stream_tone->halt();
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(length) + _opt.stall_margin;
    if (!_stream_tone->wait_done_for(limit)) {
        _stream_tone->halt();
        throw AudioError("TimeoutError", "the audio stream stopped playing");
    }
}

void Player::play_on_files(const PlayRequest& e) {
    Wav wav = _opt.synth_wav(e);
    const auto file = _tmp / ("msg" + std::to_string(_n % FILE_ROTATION) + ".wav");
    write_file(file, wav.bytes);
    ++_n;
    _backend->play(file, wav.duration, _stop);
}

void Player::close() {
    if (_closed) return;
    _closed = true;
    stop();
    {
        std::lock_guard lock(_lock);
        _closing = true;
    }
    _cv.notify_all();
    if (_worker.joinable()) {
        if (_worker.get_id() == std::this_thread::get_id())
            _worker.detach();
        else
            _worker.join();
    }
    if (_stream_tone) _stream_tone->close();
    remove_tree_quietly(_tmp);
}

}  // namespace velkor
