#include "app/engine/pin_desk.h"

#include <algorithm>
#include <utility>

namespace velkor {

void PinQuestion::answer(std::optional<std::string> pin) {
    {
        std::lock_guard lock(mu_);
        if (answered_) {
            if (pin) pin->assign(pin->size(), '\0');
            return;
        }
        answered_ = true;
        pin_ = std::move(pin);
    }
    cv_.notify_all();
}

std::optional<std::string> PinQuestion::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [this] { return answered_; });
    // Handed over once: the question keeps no copy.
    return std::exchange(pin_, std::nullopt);
}

bool PinQuestion::answered() const {
    std::lock_guard lock(mu_);
    return answered_;
}

std::optional<std::string> PinDesk::ask(const ble::BleRadio& radio, std::stop_token withdrawn,
                                        std::chrono::milliseconds limit) {
    auto question = std::make_shared<PinQuestion>(radio);
    // The pairing gave the question up: it is answered with nothing, which closes its dialog or
    // keeps it from being shown.
    std::stop_callback on_withdraw(withdrawn, [question] { question->answer(std::nullopt); });
    {
        // Posted under the lock, so that close() cannot come between the check and the post.
        std::lock_guard lock(mu_);
        if (closed_ || question->answered()) return std::nullopt;
        std::erase_if(open_, [](const std::weak_ptr<PinQuestion>& q) { return q.expired(); });
        open_.push_back(question);
        post_(question);
    }
    std::optional<std::string> pin = question->wait(limit);
    // Over, however it ended: posted once more, so that a dialog still open for it (withdrawn,
    // or waited for too long) is closed.
    question->answer(std::nullopt);
    {
        std::lock_guard lock(mu_);
        if (!closed_) post_(question);
    }
    return pin;
}

void PinDesk::withdraw_all() {
    std::vector<std::weak_ptr<PinQuestion>> open;
    {
        std::lock_guard lock(mu_);
        open.swap(open_);
    }
    for (auto& q : open)
        if (auto live = q.lock()) live->answer(std::nullopt);
}

void PinDesk::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    withdraw_all();
}

}  // namespace velkor
