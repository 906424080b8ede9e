#include "app/engine/sender.h"

#include <utility>

#include "app/engine/split.h"
#include "radio/air_budget.h"

namespace velkor {

Sender::Sender(Scheduler& timers, LinkSource link, Callbacks callbacks)
    : timers_(timers), link_(std::move(link)), cb_(std::move(callbacks)) {}

Sender::~Sender() {
    *alive_ = false;
}

void Sender::report(std::uint64_t id, PieceOutcome o, std::uint32_t hash, std::string reason) {
    if (!cb_.on_piece) return;
    auto it = texts_.find(id);
    if (it == texts_.end()) return;
    cb_.on_piece(PieceReport{id, it->second.first, it->second.second, o, hash, std::move(reason)});
}

void Sender::send(const std::string& text, const std::string& call, bool offline) {
    auto pieces = split_chunks(text);
    if (!offline) {
        // The radio sends "<node name>: <piece>" and cuts it silently at 160 bytes: a piece that
        // would not fit is cut further here, at a word, so that nothing is lost on the air.
        std::vector<std::string> aired;
        for (const auto& p : pieces)
            for (auto& q : fit_on_air(p, call)) aired.push_back(std::move(q));
        pieces = std::move(aired);
    }
    if (pieces.empty()) return;
    if (!sending_) {
        sending_ = true;
        if (cb_.on_sending) cb_.on_sending(true);
    }
    // Every piece is logged at once; the pieces themselves go out on their timers.
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::uint64_t id = next_piece_++;
        const std::string piece = pieces[k];
        texts_[id] = {call, piece};
        report(id, PieceOutcome::Logged);
        counted_.insert(id);
        TimerId t;
        if (offline) {
            t = timers_.after(LOOPBACK_MS, [this, id, call, piece]() {
                due_.erase(id);
                report(id, PieceOutcome::Accepted);
                texts_.erase(id);
                if (cb_.loopback)
                    cb_.loopback(call, piece, [this, id]() { finish(id); });
                else
                    finish(id);
            });
        } else {
            t = timers_.after(static_cast<int>(k) * CHUNK_GAP_MS, [this, id, call, piece]() {
                due_.erase(id);
                hand_over(id, call, piece);
            });
        }
        due_[id] = t;
    }
}

void Sender::hand_over(std::uint64_t id, const std::string& call, const std::string& piece) {
    std::shared_ptr<NetLink> link = link_ ? link_() : nullptr;
    if (!link) {
        // The link went while the piece waited for its turn.
        outcome(id, SendResult{false, 0, "not connected"});
        finish(id);
        return;
    }
    Waiting& w = waiting_[id];
    w.call = call;
    w.text = piece;
    w.deadline = timers_.after(ANSWER_MS, [this, id]() {
        outcome(id, SendResult{false, 0, "no answer from the radio"});
    });
    std::weak_ptr<bool> alive = alive_;
    auto post = cb_.post;
    link->send(piece, [this, alive, post, id](const SendResult& r) {
        auto deliver = [this, alive, id, r]() {
            if (auto a = alive.lock(); a && *a) outcome(id, r);
        };
        if (post)
            post(std::move(deliver));
        else
            deliver();
    });
    if (cb_.on_handed) cb_.on_handed(piece);
    finish(id);
}

void Sender::outcome(std::uint64_t id, const SendResult& r) {
    if (auto it = waiting_.find(id); it != waiting_.end()) {
        timers_.cancel(it->second.deadline);
        waiting_.erase(it);
    } else if (!texts_.count(id)) {
        return;  // decided already (an answer after the deadline)
    }
    if (r.accepted)
        report(id, PieceOutcome::Accepted, r.msg_hash);
    else
        report(id, PieceOutcome::Refused, 0, r.reason);
    texts_.erase(id);
}

void Sender::finish(std::uint64_t id) {
    if (counted_.erase(id) && counted_.empty()) end();
}

void Sender::cancel() {
    // Pieces whose turn never came are neither sent nor refused: they were cancelled.
    for (const auto& [id, timer] : due_) {
        timers_.cancel(timer);
        texts_.erase(id);
    }
    due_.clear();
    end();
}

void Sender::end() {
    counted_.clear();
    if (sending_) {
        sending_ = false;
        if (cb_.on_sending) cb_.on_sending(false);
    }
}

}  // namespace velkor
