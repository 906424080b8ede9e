// Sending a message: the text cut into pieces that fit one channel message (and, on the radio,
// what the air leaves for the text after the node name), each piece reported as logged, then
// handed to the link one every CHUNK_GAP_MS (or played back after LOOPBACK_MS when offline), the
// count of pieces not yet finished, and what the radio made of each piece: accepted (with the
// transmission's msg_hash) or refused (not taken, no answer in time, no link at its turn).
//
// No window toolkit and no clock inside: the timers and the link are handed in.
// Threads: every member and every callback run on the owner's thread (the window thread). The
// link tells its outcomes on its own thread; they come back through `post`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/engine/net_link.h"
#include "app/engine/scheduler.h"

namespace velkor {

inline constexpr int CHUNK_GAP_MS = 1500;  // spacing of the radio pieces of one message
inline constexpr int LOOPBACK_MS = 400;    // delay of every looped-back piece

enum class PieceOutcome { Logged, Accepted, Refused };

// One piece and what happened to it. `piece` is its number for the run, the same in every report
// about it.
struct PieceReport {
    std::uint64_t piece = 0;
    std::string call;
    std::string text;
    PieceOutcome outcome = PieceOutcome::Logged;
    std::uint32_t msg_hash = 0;  // accepted by the radio
    std::string reason;          // refused
};

class Sender {
public:
    // The longest a handed piece waits for the radio's answer before it counts as not sent (the
    // link's own queue, its pause and one command time-out are far shorter).
    static constexpr int ANSWER_MS = 15000;

    struct Callbacks {
        std::function<void(const PieceReport&)> on_piece;
        // The send state: true while pieces are outstanding.
        std::function<void(bool sending)> on_sending;
        // A piece handed to the link.
        std::function<void(const std::string& piece)> on_handed;
        // Offline: plays the piece back as received and calls done once it has finished.
        std::function<void(const std::string& call, const std::string& piece, std::function<void()> done)>
            loopback;
        // Runs a function on the owner's thread (from the link's thread).
        std::function<void(std::function<void()>)> post;
    };
    using LinkSource = std::function<std::shared_ptr<NetLink>()>;

    Sender(Scheduler& timers, LinkSource link, Callbacks callbacks);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Sends a normalised, non-empty text under `call`.
    void send(const std::string& text, const std::string& call, bool offline);
    // BREAK: every piece whose turn has not come is dropped, also those of a send that end()
    // let go; pieces already handed over are not recalled and their outcomes still come.
    void cancel();
    // Back to idle without cancelling anything (STOP AUDIO while sending): the pieces waiting go
    // out at their turn and are reported, but no longer count; a later send counts only its own.
    void end();

    // Pieces of the sends under way not yet finished.
    int outstanding() const { return static_cast<int>(counted_.size()); }
    bool sending() const { return sending_; }

private:
    void hand_over(std::uint64_t id, const std::string& call, const std::string& piece);
    void outcome(std::uint64_t id, const SendResult& r);
    // The piece has gone (handed over, dropped, or played back): the send under way no longer
    // waits for it. Nothing for a piece that end() let go.
    void finish(std::uint64_t id);
    void report(std::uint64_t id, PieceOutcome o, std::uint32_t hash = 0, std::string reason = {});

    struct Waiting {
        std::string call, text;
        TimerId deadline = 0;
    };

    Scheduler& timers_;
    LinkSource link_;
    Callbacks cb_;
    std::uint64_t next_piece_ = 1;
    bool sending_ = false;
    // Pieces whose turn has not come, and their timers: what BREAK cancels.
    std::map<std::uint64_t, TimerId> due_;
    // The pieces the sends under way wait for; end() empties it, so that pieces it let go never
    // count against a later send.
    std::set<std::uint64_t> counted_;
    std::map<std::uint64_t, std::pair<std::string, std::string>> texts_;  // call and text of each piece
    std::map<std::uint64_t, Waiting> waiting_;                            // handed, no answer yet
    // Outcomes posted from the link's thread find out here whether the sender still exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velkor
