// The PIN of a Bluetooth LE radio, asked for by the system's pairing on a thread of its own and
// answered by the operator in a dialog on the window thread.
//
// Threads: ask() runs on the pairing's prompt thread: it hands the question to the window
// through `post` and blocks until the question is answered, withdrawn (here, or by the pairing
// through its stop token) or `limit` passes.
// PinQuestion::answer(), withdraw_all() and close() may be called from any thread (the window
// thread in the terminal). After close() has returned, ask() posts nothing and returns at once,
// so a prompt thread never reaches a window that has gone.
//
// The PIN is handed over once and not kept: the answered question gives up its copy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "radio/ble/ble_port.h"

namespace velkor {

class PinQuestion {
public:
    explicit PinQuestion(ble::BleRadio radio) : radio_(std::move(radio)) {}
    const ble::BleRadio& radio() const { return radio_; }
    // The operator's answer (nothing: declined). Only the first answer counts.
    void answer(std::optional<std::string> pin);
    // The answer, once given; nothing when `limit` passed first.
    std::optional<std::string> wait(std::chrono::milliseconds limit);
    bool answered() const;

private:
    ble::BleRadio radio_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool answered_ = false;
    std::optional<std::string> pin_;
};

class PinDesk {
public:
    // Hands a question to the window: once when it is asked, and once more when it is over
    // (answered by then), unless the desk was closed meanwhile.
    using Post = std::function<void(std::shared_ptr<PinQuestion>)>;
    // The pairing gives up well before this; it only bounds a prompt thread nobody answers.
    static constexpr std::chrono::milliseconds WAIT_LIMIT{std::chrono::minutes(3)};

    explicit PinDesk(Post post) : post_(std::move(post)) {}

    std::optional<std::string> ask(const ble::BleRadio& radio, std::stop_token withdrawn = {},
                                   std::chrono::milliseconds limit = WAIT_LIMIT);
    // Answers every open question with nothing (the connect that asked is over).
    void withdraw_all();
    // withdraw_all(), and no question is posted any more.
    void close();

private:
    std::mutex mu_;
    Post post_;
    bool closed_ = false;
    std::vector<std::weak_ptr<PinQuestion>> open_;
};

}  // namespace velkor
