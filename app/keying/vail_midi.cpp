/*
 * Builds the adapter's control messages and turns its replies into timed key edges. VailMidiReader
 * holds a timing part for one message and joins it to the note that follows; MidiEdgeClock then
 * places that edge on the host's clock. Both depend on seeing messages in order of arrival.
 */
#include "app/keying/vail_midi.h"

#include <algorithm>

namespace velkor {

namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControl = 0xB0;
constexpr std::uint8_t kTimingController = 4;

}  // namespace

std::vector<std::uint8_t> vail_mode_message(bool midi) {
    return {kControl, 0x00, midi ? VAIL_MIDI_MODE : VAIL_KEYBOARD_MODE};
}

std::vector<std::uint8_t> vail_timing_message(bool on) {
    return {kControl, 0x03, static_cast<std::uint8_t>(on ? 0x7F : 0x00)};
}

std::optional<MidiKeyEdge> VailMidiReader::read(std::span<const std::uint8_t> m) {
    std::optional<int> high;
    std::swap(high, high_);  // a timing part belongs to the very next message only
    // The held timing part is already gone by now, so even a malformed message uses it up.
    if (m.size() != 3 || (m[1] & 0x80) || (m[2] & 0x80)) return std::nullopt;
    const std::uint8_t status = m[0];
    if (status == kControl) {
        if (m[1] == kTimingController) high_ = m[2];
        return std::nullopt;
    }
    if (status != kNoteOn && status != kNoteOff) return std::nullopt;  // other channels too
    const int note = m[1];
    if (note > 2) return std::nullopt;
    const int velocity = m[2];
    MidiKeyEdge e;
    e.note = note;
    // By MIDI convention a note-on with velocity 0 is a release.
    e.down = status == kNoteOn && velocity > 0;
    // With a timing part the velocity is the interval's low part (1-126); without one the note is
    // plain (7F / 00).
    if (high && velocity >= 1 && velocity <= 126) e.interval_ms = *high * 126 + velocity;
    // A high part of 2 with velocity 10 gives 2 x 126 + 10 = 262 ms; the largest pair, 127 and
    // 126, gives exactly 16128.
    if (e.interval_ms && *e.interval_ms > MAX_INTERVAL_MS) e.interval_ms.reset();
    return e;
}

double MidiEdgeClock::time_of(const MidiKeyEdge& edge, double host_now) {
    // With the last edge at 10.000 s and an interval of 60 ms, an arrival at 10.075 yields 10.060,
    // but one at 10.050 yields 10.050. The inner max keeps the clamp's bounds in order should
    // host_now lie before the last edge.
    double t = host_now;
    if (edge.interval_ms && last_edge_ && host_now - last_host_ <= reanchor_after_s_)
        t = std::clamp(*last_edge_ + *edge.interval_ms / 1000.0, *last_edge_,
                       std::max(host_now, *last_edge_));
    last_edge_ = t;
    // Silence is measured between arrivals, not between the computed edge times, so the arrival is
    // kept separately.
    last_host_ = host_now;
    return t;
}

}  // namespace velkor
