#include "sync/transports/fake_mesh.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/lines.h"
#include "sync/transports/bus_append.h"

namespace velkor {

namespace {

std::uint64_t file_size_or_zero(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

FakeMesh::FakeMesh(std::string bus_path, double poll)
    : bus_path_(std::move(bus_path)), poll_(poll > 0 ? poll : DEFAULT_POLL) {}

FakeMesh::~FakeMesh() {
    stop();
}

void FakeMesh::start() {
    if (started_) throw std::logic_error("FakeMesh cannot be started twice");
    append_bus_line(bus_path_, {});
    offset_ = file_size_or_zero(bus_path_);
    started_ = true;
    reader_ = std::thread([this] { read_loop(); });
}

void FakeMesh::send(const std::string& text) {
    append_bus_line(bus_path_, text + "\n");
}

void FakeMesh::stop() {
    stop_.set();
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

bool FakeMesh::ends_in_partial_char(std::string_view bytes) {
    // Walk back over at most three continuation bytes to the lead byte of the last character.
    std::size_t cont = 0;
    std::size_t i = bytes.size();
    while (i > 0 && cont < 4) {
        const auto b = static_cast<unsigned char>(bytes[i - 1]);
        if ((b & 0xC0) != 0x80) {
            std::size_t need = 0;
            if ((b & 0xE0) == 0xC0)
                need = 2;
            else if ((b & 0xF0) == 0xE0)
                need = 3;
            else if ((b & 0xF8) == 0xF0)
                need = 4;
            else
                return false;  // ASCII or an invalid lead byte: nothing to wait for
            return cont + 1 < need;
        }
        ++cont;
        --i;
    }
    return false;
}

void FakeMesh::read_loop() {
    while (!stop_.is_set()) {
        poll_once();
        if (stop_.wait_for(std::chrono::duration<double>(poll_))) break;
    }
}

void FakeMesh::poll_once() {
    std::string data;
    try {
        if (file_size_or_zero(bus_path_) <= offset_) return;
        std::ifstream in(std::filesystem::u8path(bus_path_), std::ios::binary);
        if (!in) return;
        in.seekg(static_cast<std::streamoff>(offset_));
        if (!in) return;
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return;
    } catch (...) {
        return;  // the offset stays: the same bytes are read again at the next poll
    }
    // A writer caught in the middle of a character: leave the offset so that the character
    // (and its line) is read whole at a later poll. Invalid bytes anywhere else never become
    // valid by waiting, so they are read as U+FFFD rather than holding the bus up for good.
    if (data.empty() || ends_in_partial_char(data)) return;
    offset_ += data.size();
    for (const std::string& line : split_lines(data)) {
        // A failing callback costs its own line only; the lines after it are still heard.
        try {
            deliver(line);
        } catch (...) {
        }
    }
}

}  // namespace velkor
