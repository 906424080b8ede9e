// The terminal's CW net link: a MeshCoreTransport that passes on every plain-text message heard
// on its channel (split into sender and body, own echoes and repeated copies dropped) instead
// of sync lines. It hears the channel through the radio's receive log and also reads the radio's
// message queue (on its waiting-message push and once after the connect), since the receive log
// leaves out long packets and everything heard while no client was connected; copies that come
// both ways are merged, and the queue's direct messages are passed on too, each once. A queued
// message whose reply comes after its read gave up is taken when it comes. It adds what the
// terminal needs to watch and manage the radio: its node name, a case-insensitive channel
// fallback, a readable channel label, a disconnect watch with a one-time loss report, a liveness
// ping and renaming.
//
// Threads:
//  - on_message, on_own_copy, on_answering and on_lost are called on the loop thread; on_diag on the loop
//  thread and on
//    whichever thread runs start(), ping() or set_name(). The owner hands their work to its
//    own thread. A failure inside on_diag or on_lost is swallowed.
//  - start(), ping() and set_name() block (up to the connect time-out, PING_TIMEOUT and the
//    client's time-outs of a rename): call them on a worker thread, never on the loop thread.
//    stop() from another thread ends each of them at once.
//  - node_name, channel_label, raw_debug and lost may be read and written from any thread.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "radio/direct_seen.h"
#include "radio/net_message.h"
#include "radio/repeat_window.h"
#include "sync/meshcore/meshcore_transport.h"

namespace velkor {

class VelkorTransport : public MeshCoreTransport {
public:
    static constexpr double DEDUP_SECS = RepeatWindow::WINDOW_SECS;
    static constexpr std::size_t MAX_NAME = 32;  // characters before ": " taken as a sender
    static constexpr double PING_TIMEOUT = 6.0;
    // The radio keeps at most this many bytes of a node name.
    static constexpr std::size_t MAX_NODE_NAME_BYTES = 31;

    // `wall_clock` gives the wall-clock time in seconds for the repeat window (default: the
    // system clock).
    VelkorTransport(NetLinkCallbacks callbacks, MeshCoreParams params = {},
                    std::function<double()> wall_clock = {});
    ~VelkorTransport() override;

    // Connects (failing as MeshCoreTransport::start fails), reads the node name, applies the
    // channel fallback, sets the channel label and starts the disconnect watch.
    void start() override;
    // True when the radio answered a battery query within PING_TIMEOUT.
    bool ping();
    // Renames the radio and sends a zero-hop advert: (true, the name as the radio took it) or
    // (false, a reason for the operator). Waits for the radio's answer however late it comes
    // (within the client's command time-outs); a stop() of the link ends the wait.
    std::pair<bool, std::string> set_name(const std::string& name);
    // Reports the loss once: sets lost, writes "LOST: <reason>" and calls on_lost. After stop()
    // the end of the connection is this program's own doing and is written as such.
    void mark_lost(const std::string& reason);

    // "Sender Name: text" -> (sender, body); no sender when ": " is missing, at the very start
    // or more than MAX_NAME characters in.
    static std::pair<std::string, std::string> split(std::string_view text);

    std::string node_name() const;
    std::string channel_label() const;
    bool raw_debug() const { return raw_debug_; }
    void set_raw_debug(bool on) { raw_debug_ = on; }
    bool lost() const { return lost_; }

protected:
    void on_rxlog(const meshcore::Event& event) override;

private:
    // A channel message from the receive log or the message queue: filtered, split, own echoes
    // and copies of one transmission dropped (whichever way each copy came).
    void take_channel_text(const meshcore::ChannelText& m, bool earlier);
    // Reads the radio's message queue until it says there is no more (loop thread); a read that
    // had no answer in time does not end it.
    void fetch_queue();
    asio::awaitable<void> drain_queue(std::shared_ptr<meshcore::CompanionClient> c);
    // One message from the queue, as it arrives: a read's reply, or a reply that came after its
    // read gave up (loop thread).
    void take_queued(const meshcore::Event& ev);
    // Runs op on the loop and waits for it for at most `wait`; a stop() of the link ends the
    // wait at once (RadioError "link stopped").
    template <class T>
    T on_loop(std::function<asio::awaitable<T>()> op, std::chrono::milliseconds wait) const;
    void on_loop_sync(std::function<void()> fn, std::chrono::milliseconds wait) const;
    asio::awaitable<std::pair<bool, std::string>> rename_on_loop(std::shared_ptr<meshcore::CompanionClient> c,
                                                                 std::string name);
    void watch_disconnect();
    void answering_changed(bool answering);
    void diag(const std::string& line) const;
    bool usable() const;
    void set_node_name(std::string name);

    NetLinkCallbacks cb_;
    std::function<double()> wall_clock_;
    mutable std::mutex names_mu_;
    std::string node_name_;
    std::string channel_label_;
    std::atomic<bool> raw_debug_{false};
    std::atomic<bool> lost_{false};
    RepeatWindow repeats_;  // loop thread only
    // The queue reader (loop thread only): one at a time; a push during a read asks for another.
    bool fetching_ = false;
    bool fetch_again_ = false;
    // Set at the connect until the radio first says its queue is empty: what is read meanwhile
    // waited there from before (a live message that comes meanwhile is read as earlier too).
    bool backlog_ = false;
    DirectSeen directs_;  // loop thread only
};

// The longest prefix of UTF-8 text that fits `max_bytes` without splitting a character.
std::string utf8_cut(std::string_view text, std::size_t max_bytes);

}  // namespace velkor
