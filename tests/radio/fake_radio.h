// A scripted stand-in for a radio on a local TCP port, for client tests that
// need exact control of the bytes on the wire (interleaved pushes, garbage,
// silence, a dropped connection). Each frame the client sends is handed to the
// script on the fake's own thread; the script answers with reply()/send_raw().
//
// Threads: the fake runs its own io thread. reply(), send_raw() and
// close_client() may be called from any thread (they post to it);
// received() and wait_received() from any thread (a mutex guards the list,
// and the wait blocks for at most its time-out). The destructor joins the io
// thread, so it must not run inside a script.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/frame_codec.h"

namespace velkor::meshcore::testing {

class FakeRadio {
public:
    using Script = std::function<void(FakeRadio&, const ByteVec& frame)>;

    // The default script answers APP_START with a SELF_INFO named "Fake" and
    // ignores everything else.
    explicit FakeRadio(Script script = {});
    ~FakeRadio();

    std::uint16_t port() const { return port_; }

    // Sends one radio -> client frame ('>' framing), or raw bytes.
    void reply(ByteSpan frame);
    void send_raw(ByteSpan bytes);
    // Closes the client connection (an orderly TCP close).
    void close_client();

    // Frames received so far, and a wait for the n-th.
    std::vector<ByteVec> received() const;
    bool wait_received(std::size_t n, std::chrono::milliseconds timeout) const;

    static ByteVec self_info_frame(const std::string& name);
    // Answers APP_START like a radio named name; true when the frame was one.
    bool answer_app_start(const ByteVec& frame, const std::string& name = "Fake");

private:
    void accept();
    void read();
    void write_now(ByteVec bytes);

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_;
    std::uint16_t port_ = 0;
    Script script_;
    std::array<std::uint8_t, 512> buf_{};
    ClientStreamDecoder decoder_{ClientStreamDecoder::Mode::Tcp};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<ByteVec> received_;
    std::thread thread_;
};

}  // namespace velkor::meshcore::testing
