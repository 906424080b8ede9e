// The line transport the sync node drives: the radio, the file bus, UDP, MeshChat, the
// relay and the gateway all implement it.
#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

namespace velkor {

// What start() and send() throw on a transport that does not provide them.
class NotImplemented : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

using ReceiveCallback = std::function<void(const std::string& line)>;

class Transport {
public:
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    virtual ~Transport() = default;

    // Begins operation; a transport that must connect blocks until it has, or throws.
    virtual void start();
    // Hands over one line (no line end).
    virtual void send(const std::string& text);
    // Hands over one line when the transport can take it now, and says whether it did; false
    // means nothing was sent (a radio without its link). By default: send() and true.
    virtual bool offer(const std::string& text);
    // Best effort; does nothing unless a transport provides it.
    virtual void stop() {}
    // False only for transports with their own liveness signal (MeshChat).
    virtual bool wants_heartbeat() const { return true; }

    // Sets the receive callback; none (an empty function) by default. Safe to call while
    // the transport runs: the next line goes to the new callback.
    void on_receive(ReceiveCallback cb);
    // The callback set now.
    ReceiveCallback on_receive() const;

protected:
    // Calls whatever receive callback is set at this moment with the line; with none set
    // the line is dropped. Called by implementations on their own background thread.
    void deliver(const std::string& line);

private:
    mutable std::mutex cb_mutex_;
    ReceiveCallback on_receive_;
};

}  // namespace velkor
