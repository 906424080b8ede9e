// The block computation of the low-latency stream: the keying sidetone (a precomputed sine table
// gated with a 4 ms linear gain ramp) mixed with at most one handed-over message.
//
// fill() runs on the audio thread. It takes no lock, allocates and frees nothing and evaluates no
// sine: messages and tables are handed to it through single-pointer mailboxes (atomic exchange),
// and whatever it lets go of is pushed on lock-free lists that the other threads free later.
// The other operations run on any other thread; they serialise among themselves with a short
// lock that the audio thread never takes.
//
// In the paddle modes a keyer (morse/keyer.h) runs inside fill(), counting in samples: the
// paddles reach it through an atomic word, read at the start of each block, and every element
// starts and ends on its exact sample, where the sidetone's gain turns (a ramp inside one block
// is split at the edge). Its edges go back through a report ring.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/keyer_reports.h"
#include "audio/paddle_word.h"
#include "morse/keyer.h"

namespace velkor {

class ToneMixer {
public:
    static constexpr int RATE = 44100;
    // 0.2 s of sine at RATE. With the pitch a multiple of 5 Hz it holds a whole number of cycles.
    static constexpr std::size_t TABLE_LEN = static_cast<std::size_t>(RATE * 0.2);
    // Gain change per sample: a full swing takes 4 ms (177 samples).
    static constexpr double STEP = 1.0 / (0.004 * RATE);
    static constexpr int MIN_FREQ = 100;
    static constexpr int MAX_FREQ = RATE / 2;

    explicit ToneMixer(double freq = 600, double volume = 0.6);
    ~ToneMixer();
    ToneMixer(const ToneMixer&) = delete;
    ToneMixer& operator=(const ToneMixer&) = delete;

    // Sidetone pitch (rounded to 5 Hz, halves to even, 100 Hz at least) and volume (clamped to
    // 0..1). A new table is built only when the rounded pitch changes. Throws
    // std::invalid_argument for a pitch or volume that is not a finite number.
    void set_tone(double freq, double volume);
    // Pitch rounding used by set_tone.
    static int round_pitch(double freq);

    void on();   // the gain heads for 1
    void off();  // the gain heads for 0

    // Makes `samples` the message, from its first sample, replacing any message in progress.
    void play_samples(std::vector<std::int16_t> samples);
    // Drops the message (silent from the next block) and signals message done. Sidetone untouched.
    void halt();

    // Message-done event: set while no message is in progress.
    bool msg_done() const;
    void wait_done() const;
    bool wait_done_for(std::chrono::nanoseconds timeout) const;

    // Audio thread: computes the next block of `frames` samples.
    void fill(std::int16_t* out, std::size_t frames) noexcept;
    // Audio thread: the device reported that it ran out of samples (a gap was played); `due`
    // tells whether sound was meant to be heard then (sounding() at the report).
    void count_underflow(bool due = false) noexcept;
    // Audio thread: the device's queue ran (nearly) dry while something was meant to sound
    // (a sound server that stalled leaves a gap the device does not report).
    void count_stall() noexcept;
    // Audio thread: how much the device still had queued ahead of this block (seconds), where it
    // can say. take_lowest_queue (one reader, any thread) hands out the lowest since its last
    // call, or a negative figure when none was noted: a watcher sees how near the device came to
    // running dry, not only whether it did.
    void note_queue(double seconds) noexcept;
    double take_lowest_queue() noexcept;
    // Whether a message is in progress or the sidetone is on or ramping (any thread).
    bool sounding() const noexcept;

    // What the audio thread has counted since construction. A silent block is one that came out
    // all zero although a handed-over message or the sidetone was meant to sound in it: the
    // listener hears a dropout that the device cannot see.
    struct Stats {
        std::uint64_t blocks = 0;           // blocks computed
        std::uint64_t sounding_blocks = 0;  // blocks in which a message or the sidetone was meant to sound
        std::uint64_t silent_blocks = 0;
        std::uint64_t underflows = 0;      // device reports of output underflow
        std::uint64_t due_underflows = 0;  // ... of them while sound was due
        std::uint64_t stalls = 0;
    };
    Stats stats() const;

    // Frees what the audio thread has let go of. Called by the other operations; callable any
    // time from any thread except the audio thread.
    void reclaim() noexcept;

    // Paddle keying. keyer_configure and keyer_paddle on one thread at a time (the window's);
    // keyer_reports on one consumer thread. A keyer switched off finishes its element first.
    void keyer_configure(bool on, KeyerMode mode, std::int64_t dit_samples);
    void keyer_paddle(Paddle p, bool down) { paddles_.set(p, down); }
    std::size_t keyer_reports(KeyerReport* out, std::size_t max) { return reports_.pop(out, max); }
    // Whether the keyer is forming an element or its space, or a paddle is down (any thread).
    bool keyer_busy() const noexcept;
    // The clock the keyer's reports are stamped with (seconds): the block in which a run of
    // elements starts is stamped with it, every edge of the run then counts on in samples. Set
    // before the audio thread starts; without one a report's time is its sample / RATE.
    using Clock = double (*)();
    void set_clock(Clock clock) { clock_ = clock; }

    // Observers (tests, benchmarks, the window's diagnostics).
    std::optional<int> freq() const;
    double vol() const { return vol_.load(); }
    double target() const { return target_.load(); }
    double gain() const { return gain_.load(std::memory_order_relaxed); }
    std::size_t idx() const { return idx_.load(std::memory_order_relaxed); }
    std::size_t tables_built() const;

private:
    struct Message {
        std::vector<std::int16_t> samples;
        std::size_t pos = 0;  // next sample; touched only by the audio thread
        std::uint32_t gen = 0;
        Message* next = nullptr;  // link in the retired list
    };
    struct Table {
        std::vector<double> values;
        Table* next = nullptr;
    };

    template <class T>
    static void push_retired(std::atomic<T*>& head, T* node) noexcept;
    template <class T>
    static void free_list(std::atomic<T*>& head) noexcept;

    Message* halt_marker() noexcept { return &halt_marker_; }
    void finish(Message* m) noexcept;  // audio thread: message used up
    void fill_block(std::int16_t* out, std::size_t frames, Message* m, bool& meant) noexcept;
    // The tone over one stretch of a keyed block.
    struct ToneRun {
        const Table* table = nullptr;
        double amp = 0;
        double gain = 0;
        std::size_t i = 0;
        double least_gain = 1.0;
        double peak = 0.0;
        bool sounded = false;
    };
    static void tone(std::int16_t* out, std::size_t n, double target, ToneRun& r) noexcept;
    void fill_keyed(std::int16_t* out, std::size_t frames, Message* m, bool& meant) noexcept;
    void report(const KeyerEdge& e) noexcept;
    bool keyer_wanted() noexcept;
    void mark_finished(std::uint32_t gen) noexcept;

    // Shared with the audio thread.
    std::atomic<Message*> msg_box_{nullptr};  // next message, or the halt marker
    std::atomic<Table*> table_box_{nullptr};  // next table
    std::atomic<Message*> retired_msgs_{nullptr};
    std::atomic<Table*> retired_tables_{nullptr};
    std::atomic<double> vol_{0.6};
    std::atomic<double> target_{0.0};
    std::atomic<std::uint32_t> handed_gen_{0};    // generation of the latest hand-over
    std::atomic<std::uint32_t> finished_gen_{0};  // latest generation played out or halted
    std::atomic<double> gain_{0.0};               // mirrors of the audio thread's state
    std::atomic<std::size_t> idx_{0};
    std::atomic<std::uint64_t> blocks_{0};  // counters, written by the audio thread only
    std::atomic<std::uint64_t> sounding_blocks_{0};
    std::atomic<std::uint64_t> silent_blocks_{0};
    std::atomic<std::uint64_t> underflows_{0};
    std::atomic<std::uint64_t> due_underflows_{0};
    std::atomic<std::uint64_t> stalls_{0};
    std::atomic<double> lowest_queue_{-1.0};  // written by the audio thread, taken by the reader

    PaddleWord paddles_;
    KeyerReportRing reports_;
    std::atomic<std::uint64_t> keyer_cfg_{0};  // on (bit 0), mode (bits 1-2), dit in samples
    std::atomic<bool> keyer_busy_{false};
    Clock clock_ = nullptr;

    // Audio thread only.
    Message* msg_ = nullptr;
    Table* table_ = nullptr;
    std::int64_t sample_ = 0;  // samples computed since construction
    Keyer keyer_{KeyerMode::IambicB, RATE * 6 / 100};
    std::uint64_t seen_cfg_ = 0;
    std::uint32_t seen_paddles_ = 0;
    bool key_ = false;         // the keyer holds the key down
    bool run_ = false;         // a run of elements is on: its reports count on from the anchor
    double run_t0_ = 0;        // the run's anchor: clock time of the block it started in...
    std::int64_t run_s0_ = 0;  // ...and that block's first sample

    // Other threads.
    mutable std::mutex ctl_;
    std::optional<int> freq_;
    std::size_t tables_built_ = 0;
    Message halt_marker_;
};

}  // namespace velkor
