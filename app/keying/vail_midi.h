// The Vail adapter's MIDI side, read into key edges: in MIDI mode the adapter sends note 0 for a
// straight key (or an element its own keyer timed), notes 1 and 2 for the dit and dah paddles,
// key down as "90 nn 7F" and key up as "80 nn 00", on channel 1. With embedded timing on, each
// key event follows a "B0 04 hh" and the note's velocity carries the low part of the time since
// the adapter's previous key event: hh x 126 + velocity milliseconds.
//
// The reader takes whole messages as the MIDI back-end delivers them; anything else (other
// channels, other controllers, system messages, short or malformed messages, other notes) is
// ignored. The edge clock turns the adapter's intervals into times on the host's clock, so that
// an element keeps the length the adapter measured whatever USB and the scheduler did to its
// arrival.
//
// Pure; one MIDI input thread at a time (each object is used by one thread).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velkor {

// The host's messages to the adapter.
inline constexpr std::uint8_t VAIL_MIDI_MODE = 0x00;      // CC0 value: MIDI mode
inline constexpr std::uint8_t VAIL_KEYBOARD_MODE = 0x7F;  // CC0 value: keyboard mode
std::vector<std::uint8_t> vail_mode_message(bool midi);
std::vector<std::uint8_t> vail_timing_message(bool on);  // CC3

struct MidiKeyEdge {
    int note = 0;  // 0 straight key / adapter-timed element, 1 dit paddle, 2 dah paddle
    bool down = false;
    std::optional<int> interval_ms;  // since the adapter's previous key event, when it said
};

class VailMidiReader {
public:
    // Longest interval the adapter reports; longer ones come as plain notes.
    static constexpr int MAX_INTERVAL_MS = 16128;

    std::optional<MidiKeyEdge> read(std::span<const std::uint8_t> message);

private:
    std::optional<int> high_;  // the CC4 part of the next note's interval
};

// Times of key edges on the host's clock (seconds). The first edge of a run takes the host's
// time; each next edge with an interval is the previous edge's time plus that interval, never
// earlier than the previous edge nor later than the host's own time; after a silence longer than
// `reanchor_after_s` (a word space), or for an edge without an interval, the host's time again.
class MidiEdgeClock {
public:
    explicit MidiEdgeClock(double reanchor_after_s) : reanchor_after_s_(reanchor_after_s) {}
    void set_reanchor_after(double seconds) { reanchor_after_s_ = seconds; }
    double time_of(const MidiKeyEdge& edge, double host_now);

private:
    double reanchor_after_s_;
    std::optional<double> last_edge_;
    double last_host_ = 0;
};

}  // namespace velkor
