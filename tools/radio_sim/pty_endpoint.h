// The USB-serial side of one simulated radio: a pseudo-terminal whose slave
// end a client opens like a serial port. Frames are written only while some
// process has the terminal open (data for nobody is thrown away, so a client
// never reads a reply meant for the one before). Runs on the simulator's
// io_context thread.
#pragma once

#include <asio.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/frame_codec.h"

namespace velkor::radiosim {

class PtyEndpoint {
public:
    using FrameHandler = std::function<void(meshcore::ByteVec frame)>;
    using LogHandler = std::function<void(const std::string& line)>;

    // Opens the terminal (raw mode) and, when symlink is not empty, points a
    // symlink at it. Throws std::system_error on failure.
    PtyEndpoint(asio::io_context& io, std::string symlink, FrameHandler on_frame, LogHandler log);
    ~PtyEndpoint();

    // The slave device path, e.g. /dev/pts/7.
    const std::string& path() const { return path_; }
    const std::string& symlink() const { return symlink_; }
    bool connected() const { return open_; }
    void send(const meshcore::ByteVec& wire);
    // Hangs the terminal up (the client sees the device go away) and opens a
    // fresh one with a new path; the symlink follows.
    void hangup();
    void stop();

private:
    void open_terminal();
    void close_terminal();
    void check();
    void schedule_check();
    void read_more();
    void write_next();
    void went_away();

    asio::io_context& io_;
    std::string symlink_;
    std::string path_;
    FrameHandler on_frame_;
    LogHandler log_;
    std::unique_ptr<asio::posix::stream_descriptor> master_;
    asio::steady_timer timer_;
    bool open_ = false;
    bool stopped_ = false;
    bool reading_ = false;
    bool writing_ = false;
    std::deque<meshcore::ByteVec> out_;
    meshcore::ClientStreamDecoder decoder_{meshcore::ClientStreamDecoder::Mode::Serial};
    std::uint8_t buf_[2048];
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace velkor::radiosim
