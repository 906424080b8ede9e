/*
 * Supplies what a transport inherits: start() and send() throw until overridden, offer() builds on
 * send(), and received lines reach a callback guarded by a mutex.
 */
#include "sync/transport.h"

namespace velkor {

void Transport::start() {
    throw NotImplemented("start() is not implemented by this transport");
}

void Transport::send(const std::string&) {
    throw NotImplemented("send() is not implemented by this transport");
}

bool Transport::offer(const std::string& text) {
    send(text);
    return true;
}

void Transport::on_receive(ReceiveCallback cb) {
    std::lock_guard lock(cb_mutex_);
    on_receive_ = std::move(cb);
}

ReceiveCallback Transport::on_receive() const {
    std::lock_guard lock(cb_mutex_);
    return on_receive_;
}

void Transport::deliver(const std::string& line) {
    // Working on a copy lets the callback replace itself without deadlocking on cb_mutex_.
    ReceiveCallback cb = on_receive();  // called outside the lock
    if (cb) cb(line);
}

}  // namespace velkor
