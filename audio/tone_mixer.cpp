#include "audio/tone_mixer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <utility>

namespace velkor {

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<void*>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(ToneMixer::TABLE_LEN == 8820);

namespace {

// True when generation a is later than b (wrap-around safe).
bool later(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) > 0;
}

}  // namespace

ToneMixer::ToneMixer(double freq, double volume) {
    set_tone(freq, volume);
}

ToneMixer::~ToneMixer() {
    // The audio thread is gone by now: everything is ours to free.
    Message* m = msg_box_.exchange(nullptr);
    if (m != halt_marker()) delete m;
    if (msg_ != halt_marker()) delete msg_;
    delete table_box_.exchange(nullptr);
    delete table_;
    reclaim();
}

template <class T>
void ToneMixer::push_retired(std::atomic<T*>& head, T* node) noexcept {
    node->next = head.load(std::memory_order_relaxed);
    while (
        !head.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

template <class T>
void ToneMixer::free_list(std::atomic<T*>& head) noexcept {
    // Taking the whole list at once leaves nothing for a concurrent push to trip over.
    T* n = head.exchange(nullptr, std::memory_order_acquire);
    while (n) {
        T* next = n->next;
        delete n;
        n = next;
    }
}

void ToneMixer::reclaim() noexcept {
    free_list(retired_msgs_);
    free_list(retired_tables_);
}

int ToneMixer::round_pitch(double freq) {
    if (!std::isfinite(freq)) throw std::invalid_argument("pitch must be a finite number");
    double f = 5.0 * std::nearbyint(freq / 5.0);  // the default rounding mode: halves to even
    return static_cast<int>(std::clamp(f, double(MIN_FREQ), double(MAX_FREQ)));
}

void ToneMixer::set_tone(double freq, double volume) {
    if (!std::isfinite(volume)) throw std::invalid_argument("volume must be a finite number");
    int f = round_pitch(freq);
    std::unique_lock lock(ctl_);
    if (freq_ != f) {
        auto table = std::make_unique<Table>();
        table->values.resize(TABLE_LEN);
        for (std::size_t i = 0; i < TABLE_LEN; ++i)
            table->values[i] = std::sin(2.0 * std::numbers::pi * f * double(i) / RATE);
        // Published whole: the audio thread picks it up at the start of a block.
        delete table_box_.exchange(table.release(), std::memory_order_acq_rel);
        freq_ = f;
        ++tables_built_;
    }
    vol_.store(std::clamp(volume, 0.0, 1.0));
    lock.unlock();
    reclaim();
}

void ToneMixer::on() {
    target_.store(1.0);
}

void ToneMixer::off() {
    target_.store(0.0);
}

void ToneMixer::play_samples(std::vector<std::int16_t> samples) {
    auto m = std::make_unique<Message>();
    m->samples = std::move(samples);
    Message* old = nullptr;
    {
        std::lock_guard lock(ctl_);
        // The message starts at position 0 and carries the next generation. It is in the box
        // before the generation is published, so whoever sees message done cleared also finds
        // the message there. If the audio thread plays it out in between, it records that
        // generation as finished and message done simply stays set.
        const std::uint32_t gen = handed_gen_.load() + 1;
        m->gen = gen;
        old = msg_box_.exchange(m.release(), std::memory_order_acq_rel);
        handed_gen_.store(gen);
    }
    // A message (or halt) still in the box never reached the audio thread: ours to drop.
    if (old != halt_marker()) delete old;
    reclaim();
}

void ToneMixer::halt() {
    Message* old = nullptr;
    {
        std::lock_guard lock(ctl_);
        // Done is marked before the halt reaches the box, so that a block that finds the halt
        // there never counts the halted message as still meant to sound.
        mark_finished(handed_gen_.load());
        old = msg_box_.exchange(halt_marker(), std::memory_order_acq_rel);
    }
    if (old != halt_marker()) delete old;
    reclaim();
}

void ToneMixer::mark_finished(std::uint32_t gen) noexcept {
    std::uint32_t cur = finished_gen_.load();
    bool changed = false;
    while (later(gen, cur)) {
        if (finished_gen_.compare_exchange_weak(cur, gen)) {
            changed = true;
            break;
        }
    }
    if (changed) finished_gen_.notify_all();
}

bool ToneMixer::msg_done() const {
    return !later(handed_gen_.load(), finished_gen_.load());
}

void ToneMixer::wait_done() const {
    for (;;) {
        std::uint32_t f = finished_gen_.load();
        if (!later(handed_gen_.load(), f)) return;
        finished_gen_.wait(f);
    }
}

bool ToneMixer::wait_done_for(std::chrono::nanoseconds timeout) const {
    // Timed waits are for tests and watchdogs; a short poll keeps the audio thread's side a plain
    // atomic notify.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!msg_done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::optional<int> ToneMixer::freq() const {
    std::lock_guard lock(ctl_);
    return freq_;
}

std::size_t ToneMixer::tables_built() const {
    std::lock_guard lock(ctl_);
    return tables_built_;
}

void ToneMixer::finish(Message* m) noexcept {
    std::uint32_t gen = m->gen;
    msg_ = nullptr;
    push_retired(retired_msgs_, m);
    mark_finished(gen);
}

void ToneMixer::count_underflow(bool due) noexcept {
    underflows_.fetch_add(1, std::memory_order_relaxed);
    if (due) due_underflows_.fetch_add(1, std::memory_order_relaxed);
}

void ToneMixer::count_stall() noexcept {
    stalls_.fetch_add(1, std::memory_order_relaxed);
}

void ToneMixer::note_queue(double seconds) noexcept {
    double low = lowest_queue_.load(std::memory_order_relaxed);
    // A failed exchange means the reader took the figure meanwhile: this block starts afresh.
    while ((low < 0 || seconds < low) &&
           !lowest_queue_.compare_exchange_weak(low, seconds, std::memory_order_relaxed)) {
    }
}

double ToneMixer::take_lowest_queue() noexcept {
    return lowest_queue_.exchange(-1.0, std::memory_order_relaxed);
}

bool ToneMixer::sounding() const noexcept {
    return later(handed_gen_.load(), finished_gen_.load()) || gain_.load(std::memory_order_relaxed) > 0.0 ||
           target_.load() > 0.0 || keyer_busy();
}

bool ToneMixer::keyer_busy() const noexcept {
    if (keyer_busy_.load()) return true;
    const std::uint64_t cfg = keyer_cfg_.load();
    const std::uint32_t w = paddles_.load();
    return (cfg & 1) && (PaddleWord::down(w, Paddle::Dit) || PaddleWord::down(w, Paddle::Dah));
}

void ToneMixer::keyer_configure(bool on, KeyerMode mode, std::int64_t dit_samples) {
    const std::uint64_t dit = static_cast<std::uint64_t>(std::max<std::int64_t>(1, dit_samples));
    keyer_cfg_.store((dit << 3) | (static_cast<std::uint64_t>(mode) << 1) | (on ? 1u : 0u));
}

bool ToneMixer::keyer_wanted() noexcept {
    const std::uint64_t cfg = keyer_cfg_.load(std::memory_order_acquire);
    if (cfg != seen_cfg_) {
        seen_cfg_ = cfg;
        keyer_.set_mode(static_cast<KeyerMode>((cfg >> 1) & 3));
        keyer_.set_dit(static_cast<std::int64_t>(cfg >> 3));
    }
    const bool on = cfg & 1;
    if (!on && keyer_.idle()) {
        // Paddles moved while switched off count as up, so a paddle held when keying is switched
        // on is seen as pressed then.
        seen_paddles_ = paddles_.load() & ~std::uint32_t{3};
        return false;
    }
    return true;
}

void ToneMixer::report(const KeyerEdge& e) noexcept {
    if (e.down && !run_) {
        run_ = true;
        run_s0_ = sample_;
        run_t0_ = clock_ ? clock_() : double(sample_) / RATE;
    }
    reports_.push(KeyerReport::edge(e, run_t0_ + double(e.at - run_s0_) / RATE));
}

void ToneMixer::tone(std::int16_t* out, std::size_t n, double target, ToneRun& r) noexcept {
    if (r.gain == 0.0 && target == 0.0) {
        std::fill(out, out + n, std::int16_t{0});
        return;
    }
    r.sounded = true;
    for (std::size_t k = 0; k < n; ++k) {
        if (r.gain < target)
            r.gain = std::min(target, r.gain + STEP);
        else if (r.gain > target)
            r.gain = std::max(target, r.gain - STEP);
        r.least_gain = std::min(r.least_gain, r.gain);
        if (r.table) {
            const double v = r.table->values[r.i];
            r.peak = std::max(r.peak, std::abs(v));
            out[k] = static_cast<std::int16_t>((r.amp * r.gain) * v);
            if (++r.i == r.table->values.size()) r.i = 0;
        } else {
            out[k] = 0;
        }
    }
}

void ToneMixer::fill_keyed(std::int16_t* out, std::size_t frames, Message* m, bool& meant) noexcept {
    const std::int64_t start = sample_;
    const std::int64_t end = start + static_cast<std::int64_t>(frames);
    const double gate = target_.load();
    ToneRun r;
    r.table = table_;
    r.amp = 32767.0 * vol_.load();
    r.gain = gain_.load(std::memory_order_relaxed);
    r.i = idx_.load(std::memory_order_relaxed);

    std::size_t k = 0;
    auto edge = [&](const KeyerEdge& e) {
        const std::size_t at = static_cast<std::size_t>(e.at - start);
        tone(out + k, at - k, key_ ? 1.0 : gate, r);
        k = at;
        key_ = e.down;
        report(e);
    };
    // An element that ends on this block's first sample is decided before the paddles move.
    while (auto e = keyer_.next(start)) edge(*e);
    const std::uint32_t w = paddles_.load();
    const bool on = keyer_cfg_.load(std::memory_order_relaxed) & 1;
    const std::uint32_t now = on ? w : (w & ~std::uint32_t{3});
    PaddleWord::replay(seen_paddles_, now, keyer_);
    seen_paddles_ = now;
    while (auto e = keyer_.next(end - 1)) edge(*e);
    tone(out + k, frames - k, key_ ? 1.0 : gate, r);

    if (run_ && keyer_.idle()) {
        run_ = false;
        reports_.push(KeyerReport::idle(end, run_t0_ + double(end - run_s0_) / RATE));
    }
    keyer_busy_.store(!keyer_.idle() || PaddleWord::down(now, Paddle::Dit) ||
                      PaddleWord::down(now, Paddle::Dah));

    gain_.store(r.gain, std::memory_order_relaxed);
    idx_.store(r.i, std::memory_order_relaxed);
    if (r.sounded && r.amp * r.least_gain * r.peak >= 2.0) meant = true;

    if (m) {
        const std::size_t n = std::min(frames, m->samples.size() - m->pos);
        const std::int16_t* src = m->samples.data() + m->pos;
        for (std::size_t j = 0; j < n; ++j) {
            const int v = int(out[j]) + int(src[j]);
            out[j] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
        }
        m->pos += n;
        // As in fill_block: a tone that sounded ends the message at its last sample, silence
        // in the block after it.
        if (r.sounded ? m->pos == m->samples.size() : n < frames) finish(m);
    }
}

ToneMixer::Stats ToneMixer::stats() const {
    Stats st;
    st.blocks = blocks_.load(std::memory_order_relaxed);
    st.sounding_blocks = sounding_blocks_.load(std::memory_order_relaxed);
    st.silent_blocks = silent_blocks_.load(std::memory_order_relaxed);
    st.underflows = underflows_.load(std::memory_order_relaxed);
    st.due_underflows = due_underflows_.load(std::memory_order_relaxed);
    st.stalls = stalls_.load(std::memory_order_relaxed);
    return st;
}

void ToneMixer::fill(std::int16_t* out, std::size_t frames) noexcept {
    // Read before the mailbox: a generation seen here has its message in the box already, so a
    // message that counts as in progress below and is not found was really lost.
    const std::uint32_t handed = handed_gen_.load();
    // Take what was handed over since the last block.
    if (Table* t = table_box_.exchange(nullptr, std::memory_order_acq_rel)) {
        if (table_) push_retired(retired_tables_, table_);
        table_ = t;
    }
    if (Message* m = msg_box_.exchange(nullptr, std::memory_order_acq_rel)) {
        if (msg_) push_retired(retired_msgs_, msg_);
        msg_ = (m == halt_marker()) ? nullptr : m;
    }
    Message* m = msg_;  // the message this block works on
    bool meant = !m && later(handed, finished_gen_.load());
    if (m) {
        const std::size_t n = std::min(frames, m->samples.size() - m->pos);
        const std::int16_t* src = m->samples.data() + m->pos;
        meant = std::any_of(src, src + n, [](std::int16_t v) { return v != 0; });
    }

    if (keyer_wanted()) {
        fill_keyed(out, frames, m, meant);
    } else {
        fill_block(out, frames, m, meant);
    }
    sample_ += static_cast<std::int64_t>(frames);

    blocks_.fetch_add(1, std::memory_order_relaxed);
    if (meant) {
        sounding_blocks_.fetch_add(1, std::memory_order_relaxed);
        if (std::all_of(out, out + frames, [](std::int16_t v) { return v == 0; }))
            silent_blocks_.fetch_add(1, std::memory_order_relaxed);
    }
}

void ToneMixer::fill_block(std::int16_t* out, std::size_t frames, Message* m, bool& meant) noexcept {
    double gain = gain_.load(std::memory_order_relaxed);
    const double target = target_.load();

    if (gain == 0.0 && target == 0.0) {
        // Tone idle: the message as it is, or silence.
        std::size_t n = 0;
        if (m) {
            n = std::min(frames, m->samples.size() - m->pos);
            std::copy_n(m->samples.data() + m->pos, n, out);
            m->pos += n;
        }
        std::fill(out + n, out + frames, std::int16_t{0});
        if (m && n < frames) finish(m);
        return;
    }

    // Sidetone sounding or ramping.
    const Table* table = table_;
    const double amp = 32767.0 * vol_.load();
    std::size_t i = idx_.load(std::memory_order_relaxed);
    double least_gain = 1.0;  // the tone is meant to be heard when even its quietest sample
    double peak = 0.0;        // at the loudest table position of the block is a whole step
    for (std::size_t k = 0; k < frames; ++k) {
        if (gain < target)
            gain = std::min(target, gain + STEP);
        else if (gain > target)
            gain = std::max(target, gain - STEP);
        least_gain = std::min(least_gain, gain);
        if (table) {
            const double v = table->values[i];
            peak = std::max(peak, std::abs(v));
            out[k] = static_cast<std::int16_t>((amp * gain) * v);
            if (++i == table->values.size()) i = 0;
        } else {
            out[k] = 0;
        }
    }
    gain_.store(gain, std::memory_order_relaxed);
    idx_.store(i, std::memory_order_relaxed);
    if (amp * least_gain * peak >= 2.0) meant = true;

    if (m) {
        const std::size_t n = std::min(frames, m->samples.size() - m->pos);
        const std::int16_t* src = m->samples.data() + m->pos;
        for (std::size_t k = 0; k < n; ++k) {
            int v = int(out[k]) + int(src[k]);
            out[k] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
        }
        m->pos += n;
        if (m->pos == m->samples.size()) finish(m);
    }
}

}  // namespace velkor
