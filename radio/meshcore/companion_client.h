// Asynchronous client of a MeshCore companion radio.
//
// The client lives on its owner's Asio loop (an io_context run by one thread);
// every member function must be called on that thread, and the awaitable ones
// are co_awaited there. Other threads use blocking_client.h.
//
// Commands go out one at a time; each waits for its reply (matched by kind)
// for at most its own time-out (longer for commands that write the radio's
// flash), and yields an ERROR event with reason "no_event_received" when none
// comes. Replies carry no sequence number, so after a time-out the next
// command first sends a probe and waits for its answer: whatever the radio
// still owed the timed-out command arrives before it and is never taken for
// a later command's reply. Every decoded frame, replies included,
// is also handed to the subscribers, so pushes that arrive before, between or
// after replies are never lost. Frames that cannot be decoded are dropped and
// counted. When the link drops, subscribers get one DISCONNECTED event with a
// "reason". Over TCP, five commands in a row without any frame from the radio
// count as a lost link too (reason "tcp_no_response"). A command that goes
// unanswered with no frame at all from the radio since it was written means
// the radio has fallen silent; the answer watch is told so, and told again
// at the next frame. Once connected, the
// client hands subscribers one CONNECTED event with "connection_info" (posted,
// so that subscribers added right after connecting see it).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/event_decoder.h"
#include "radio/meshcore/events.h"
#include "radio/meshcore/link.h"

namespace velkor::meshcore {

struct ClientOptions {
    double command_timeout = 5.0;  // seconds
    // Least time a command that writes flash waits for its reply (seconds),
    // whatever the command time-out: renames and settings, and channel writes,
    // which rewrite the whole channel file.
    double flash_write_timeout = 5.0;
    double channel_write_timeout = 10.0;
    double connect_timeout = 10.0;    // seconds, TCP connect only
    std::string app_name = "velkor";  // sent in APP_START
    SerialOptions serial;             // speed and control lines for serial ports
    ble::BleOptions ble;              // scan time, PIN prompt and step lines for Bluetooth LE
    // Sets the radio's clock to the host's after APP_START (a radio cannot move it back: a
    // refusal is ignored). Channel messages carry the host's time either way.
    bool set_clock = false;
    // A serial radio that does not answer APP_START is tried once more with DTR inverted
    // (some boards answer only with DTR asserted, others only without).
    bool retry_serial_dtr = true;
};

// A command the client refuses before it reaches the radio, because the radio
// would mangle it or nobody would hear it.
class CommandRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class CompanionClient : public std::enable_shared_from_this<CompanionClient> {
public:
    using Handler = std::function<void(const Event&)>;
    using FrameHandler = std::function<void(const ByteVec&)>;
    using SubscriptionId = std::uint64_t;

    // Opening: the link is opened, APP_START is sent and SELF_INFO awaited
    // within the command time-out. Throws RadioError when the link cannot be
    // opened or the radio does not answer. Automatic reconnection is off.
    static asio::awaitable<std::shared_ptr<CompanionClient>> connect_tcp(std::string host, std::uint16_t port,
                                                                         ClientOptions options = {});
    static asio::awaitable<std::shared_ptr<CompanionClient>> connect_serial(std::string port_name,
                                                                            ClientOptions options = {});
    static asio::awaitable<std::shared_ptr<CompanionClient>> connect_ble(std::string address,
                                                                         ClientOptions options = {});
    // Over a link opened by the caller.
    static asio::awaitable<std::shared_ptr<CompanionClient>> connect_link(std::unique_ptr<Link> link,
                                                                          ClientOptions options = {});

    ~CompanionClient();
    CompanionClient(const CompanionClient&) = delete;
    CompanionClient& operator=(const CompanionClient&) = delete;

    // Closes the link; subscribers get DISCONNECTED with reason
    // "manual_disconnect" (once). A command waiting for a reply ends with
    // "no_event_received". Safe to call more than once.
    void disconnect();
    bool is_connected() const { return !closed_; }

    // Told whether the radio answers: false when it falls silent, true at the
    // next frame it sends. Called on the loop thread; a watch that throws is
    // counted as a handler failure.
    using AnswerWatch = std::function<void(bool answering)>;
    void set_answer_watch(AnswerWatch watch) { answer_watch_ = std::move(watch); }
    bool answering() const { return !silent_; }

    // The handler every inbound frame passes through, as bytes, before it is
    // decoded. To watch frames, wrap it: keep the current handler and install
    // one that looks at the frame and then calls the kept one.
    FrameHandler raw_frame_handler() const { return raw_handler_; }
    void set_raw_frame_handler(FrameHandler handler);

    // Subscribes to one kind, or to every kind with std::nullopt.
    SubscriptionId subscribe(std::optional<EventType> type, Handler handler);
    void unsubscribe(SubscriptionId id);

    // Seconds each command waits for its reply (commands that write flash wait
    // at least the flash time-outs of the options). Throws
    // std::invalid_argument unless positive and finite.
    double command_timeout() const { return command_timeout_; }
    void set_command_timeout(double seconds);
    // The time-out of one command, by its code.
    double timeout_for(std::uint8_t command_code) const;

    // Commands. Each yields the reply event, or ERROR with reason
    // "no_event_received" when no reply came in time or the link is down.
    asio::awaitable<Event> send_appstart();                              // SELF_INFO
    asio::awaitable<Event> send_device_query(std::uint8_t version = 3);  // DEVICE_INFO
    asio::awaitable<Event> get_channel(std::uint8_t index);              // CHANNEL_INFO
    asio::awaitable<Event> set_channel(std::uint8_t index, std::string_view name,
                                       const ChannelSecret& secret);  // OK
    // Sends "text" on a channel slot with the sender timestamp (default: host
    // time now). Yields OK once the radio has queued it. Throws
    // CommandRefused at once when the text is longer than
    // channel_text_budget(), and when awaited if the slot has no secret (the
    // radio would send under an all-zero key that nobody listens to). A slot
    // the client has not read yet is read first; a failed read is the result.
    asio::awaitable<Event> send_chan_msg(std::uint8_t channel, std::string_view text,
                                         std::optional<std::uint32_t> timestamp = std::nullopt);
    // Bytes of text a channel message may carry so that the radio sends it
    // whole: it puts "<node name>: " in front and cuts the whole at 160 bytes
    // without a word. Uses the node name of the last self information (the
    // longest possible name before there is one).
    std::size_t channel_text_budget() const;
    asio::awaitable<Event> get_bat();  // BATTERY
    // Renames the node. The radio keeps 31 bytes of a name, so a longer name
    // is cut to 31 bytes on a character boundary before it is sent; on OK the
    // name in self_info() is the one the radio then reports. Throws
    // std::invalid_argument for an empty name.
    asio::awaitable<Event> set_name(std::string_view name);       // OK
    asio::awaitable<Event> send_advert(bool flood = false);       // OK
    asio::awaitable<Event> set_time(std::uint32_t unix_seconds);  // OK
    asio::awaitable<Event> get_time();                            // CURRENT_TIME
    // Fetches one queued message: CHANNEL_MSG_RECV, CONTACT_MSG_RECV,
    // CHANNEL_DATA_RECV or NO_MORE_MSGS.
    asio::awaitable<Event> get_msg();
    // Fetches queued messages until NO_MORE_MSGS, an error, or max_messages.
    asio::awaitable<std::vector<Event>> drain_messages(std::size_t max_messages = 512);
    // Any command frame; the reply is the first event of one of the kinds
    // given (or ERROR / DISABLED) that `accept` (when given) agrees is the
    // answer to this command, so that a late reply to an earlier, timed-out
    // command is not taken for this one.
    using ReplyFilter = std::function<bool(const Event&)>;
    asio::awaitable<Event> send_command(ByteVec frame, std::vector<EventType> expected,
                                        ReplyFilter accept = {});

    // From then on, RX_LOG_DATA events for channel text carry the decrypted
    // "message" (and msg_hash, sender_timestamp, ...) for slots read with
    // get_channel(). chan_name is filled whenever a read slot's key matches.
    void set_decrypt_channel_logs(bool on) { decoder_.rx_log().set_decrypt(on); }
    bool decrypt_channel_logs() const { return decoder_.rx_log().decrypt(); }

    // The radio's self information (payload of the last SELF_INFO, with
    // "name" kept up to date by set_name); nothing before the first.
    const std::optional<Record>& self_info() const { return self_info_; }

    const asio::any_io_executor& executor() const { return ex_; }
    // Frames dropped because they could not be decoded (unknown code or
    // malformed), and bytes skipped between frames.
    std::uint64_t dropped_frames() const { return decoder_.unknown_frames() + decoder_.malformed_frames(); }
    std::uint64_t garbage_bytes() const { return link_ ? link_->garbage_bytes() : 0; }
    std::uint64_t handler_failures() const { return handler_failures_; }
    std::string link_kind() const { return link_ ? link_->kind() : ""; }
    // The radio's address where the link found it itself (a Bluetooth scan); empty otherwise.
    std::string found_address() const { return link_ ? link_->found_address() : ""; }

private:
    struct Pending {
        std::vector<EventType> expected;
        ReplyFilter accept;
        std::optional<Event> result;
        asio::steady_timer timer;
        bool errors_answer = true;  // ERR / DISABLED end the wait (not for a probe)
    };
    // A command that can resynchronise the replies after a time-out.
    struct Probe {
        ByteVec frame;
        EventType reply;
    };
    struct Subscription {
        SubscriptionId id;
        std::optional<EventType> type;
        Handler handler;
        bool active = true;
    };

    CompanionClient(asio::any_io_executor ex, std::unique_ptr<Link> link, ClientOptions options);
    asio::awaitable<void> read_loop();
    asio::awaitable<Event> rename(std::string wanted);
    asio::awaitable<Event> send_channel_frame(std::uint8_t channel, ByteVec frame);
    asio::awaitable<Event> write_channel(std::uint8_t index, ChannelSecret secret, ByteVec frame);
    // Writes one frame and waits for its reply; the command lock is held.
    asio::awaitable<std::optional<Event>> exchange(const ByteVec& frame, Pending& p);
    // After a time-out: true once the radio has answered everything sent before.
    asio::awaitable<bool> resync(double timeout);
    void note_timeout(const std::vector<EventType>& expected);
    void handle_frame(const ByteVec& frame);
    void announce_connected(Record info);
    void dispatch(const Event& ev);
    void lose_link(std::string reason);
    void set_silent(bool silent);
    asio::awaitable<void> lock_commands();
    void unlock_commands();

    asio::any_io_executor ex_;
    std::unique_ptr<Link> link_;
    ClientOptions options_;
    double command_timeout_;
    bool closed_ = false;
    EventDecoder decoder_;
    FrameHandler raw_handler_;
    std::vector<std::shared_ptr<Subscription>> subs_;
    SubscriptionId next_sub_ = 1;
    Pending* pending_ = nullptr;
    bool busy_ = false;
    std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
    std::optional<Record> self_info_;
    std::optional<std::size_t> node_name_bytes_;          // of the name as the radio keeps it
    std::map<std::uint8_t, ChannelSecret> slot_secrets_;  // slots read or written so far
    // Set when a command timed out; cleared once every probe sent since has
    // been answered.
    std::optional<Probe> probe_;
    unsigned probes_unanswered_ = 0;
    std::uint64_t handler_failures_ = 0;
    int unanswered_ = 0;  // commands written since the last frame from the radio
    bool silent_ = false;
    AnswerWatch answer_watch_;
};

}  // namespace velkor::meshcore
