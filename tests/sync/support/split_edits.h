// Edits whose tent and comment hold one of the characters every bus splits lines at, and end in
// a blank, made on station A and read back on station B over whatever transports the test
// hands in: the table of cases the transport tests share.
//
// Threads: the transports deliver on their own threads into queues; both nodes and both tables
// are used on the test's thread only (pump()).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/mesh_sync.h"
#include "sync/transport.h"

namespace velkor::testing {

struct SplitChar {
    const char* name;
    const char* utf8;
};

// VT, FF, FS, GS, RS, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
inline const std::vector<SplitChar>& split_chars() {
    static const std::vector<SplitChar> chars = {
        {"VT", "\x0b"}, {"FF", "\x0c"},      {"FS", "\x1c"},         {"GS", "\x1d"},
        {"RS", "\x1e"}, {"NEL", "\xc2\x85"}, {"LS", "\xe2\x80\xa8"}, {"PS", "\xe2\x80\xa9"},
    };
    return chars;
}

class SplitEditRun {
public:
    // The transports are started by the caller after this, and stopped before it goes.
    SplitEditRun(Transport& a, Transport& b) {
        for (std::size_t i = 0; i < split_chars().size(); ++i) {
            rows_a_.add(bib(i), blank());
            rows_b_.add(bib(i), blank());
        }
        node_a_ = std::make_unique<MeshNode>("A", rows_a_, a);
        node_b_ = std::make_unique<MeshNode>("B", rows_b_, b);
        a.on_receive([this](const std::string& l) { inbound_a_.add(l); });
        b.on_receive([this](const std::string& l) { inbound_b_.add(l); });
    }

    static std::string bib(std::size_t i) { return std::to_string(101 + i); }

    // One edit per character on A.
    void edit_all() {
        for (std::size_t i = 0; i < split_chars().size(); ++i) {
            const std::string c = split_chars()[i].utf8;
            node_a_->local_change(bib(i), "Tent" + c + "1 ", "08:0" + std::to_string(i), "",
                                  "pasted" + c + "text ");
        }
    }

    // Hands what arrived to the nodes, on this thread, until B holds A's record for every bib
    // or `seconds` have passed; true when it does.
    bool converged(double seconds = 15.0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            inbound_a_.drain_into(*node_a_);
            inbound_b_.drain_into(*node_b_);
            if (mismatch().empty()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // What differs: empty when B matches A and A kept the cleaned texts.
    std::string mismatch() const {
        std::string out;
        for (std::size_t i = 0; i < split_chars().size(); ++i) {
            const Record& a = *rows_a_.find(bib(i));
            const Record& b = *rows_b_.find(bib(i));
            const char* name = split_chars()[i].name;
            if (field_text(a, "Tent") != "Tent 1" || field_text(a, "Comment") != "pasted text")
                out += std::string(name) + ": A kept tent '" + field_text(a, "Tent") + "'; ";
            for (const char* f : {"Tent", "InTime", "OutTime", "Comment", "_ts", "_ts_station"}) {
                if (field_text(a, f) != field_text(b, f))
                    out += std::string(name) + ": " + f + " '" + field_text(b, f) + "' on B; ";
            }
        }
        return out;
    }

private:
    class Inbound {
    public:
        void add(const std::string& l) {
            std::lock_guard lock(m_);
            lines_.push_back(l);
        }
        void drain_into(MeshNode& node) {
            std::vector<std::string> got;
            {
                std::lock_guard lock(m_);
                got.swap(lines_);
            }
            for (const auto& l : got) node.on_text(l);
        }

    private:
        std::mutex m_;
        std::vector<std::string> lines_;
    };

    static Record blank() {
        Record r;
        for (const char* f : {"Tent", "InTime", "OutTime", "Comment", "_ts_station"}) r.set(f, "");
        r.set("_ts", Value(0));
        return r;
    }

    RecordTable rows_a_;
    RecordTable rows_b_;
    std::unique_ptr<MeshNode> node_a_;
    std::unique_ptr<MeshNode> node_b_;
    Inbound inbound_a_;
    Inbound inbound_b_;
};

}  // namespace velkor::testing
