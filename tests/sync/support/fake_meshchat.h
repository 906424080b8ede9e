// A MeshChat node for the tests, served over real HTTP: it keeps messages in memory (posted
// ones get a random 8-digit hex id, as MeshChat makes them), answers "messages" and
// "sync_status", and records every post's form fields.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "http_test_server.h"

namespace velkor::testing {

class FakeMeshChat {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    FakeMeshChat();

    std::string url() const { return server_.url("/cgi-bin/meshchat"); }
    TestHttpServer& server() { return server_; }

    // Adds a message as another station would have posted it (any JSON object).
    void add_message(nlohmann::ordered_json message);
    void set_peers(nlohmann::ordered_json peers);
    // While set, every request is answered with status 500.
    void fail_all(bool on);
    // While not 0, every post is answered with this status (a redirect, say) and not stored.
    void answer_posts_with(int status);
    int post_attempts() const;  // every post that reached the node, answered or refused

    std::vector<Fields> posts() const;  // form fields of every "send_message" post, in order

private:
    HttpReply handle(const HttpExchange& ex);

    mutable std::mutex m_;
    nlohmann::ordered_json messages_ = nlohmann::ordered_json::array();
    nlohmann::ordered_json peers_ = nlohmann::ordered_json::array();
    std::vector<Fields> posts_;
    bool fail_ = false;
    int post_status_ = 0;
    int post_attempts_ = 0;
    unsigned next_id_ = 0x3a5c0001;
    TestHttpServer server_;  // last: it calls handle() until it is gone
};

// A relay for the tests, served over real HTTP under /e/<bucket>/: it checks "X-CV-Token",
// numbers stored lines with a rising cursor and leaves a station's own lines out of its polls.
class FakeRelay {
public:
    struct Post {
        std::string station;
        std::vector<std::string> events;
    };

    FakeRelay(std::string bucket, std::string token);

    std::string url() const { return server_.url(); }  // the base URL
    TestHttpServer& server() { return server_; }

    void omit_cursor(bool on);  // polls answer without "cursor"
    void fail_polls(bool on);   // polls answer with status 500
    // While not 0, every post is answered with this status and a JSON body, and not stored.
    void answer_posts_with(int status);
    // Posts of more events than this are refused with 413 (0: no limit).
    void max_events(std::size_t n);
    // The number of events of every post that reached the relay, stored or refused.
    std::vector<std::size_t> post_sizes() const;

    std::vector<Post> posts() const;
    std::vector<std::int64_t> poll_since() const;  // the "since" of every poll, in order
    int rejected() const;                          // requests refused for a wrong token

private:
    struct Stored {
        std::int64_t cursor;
        std::string station;
        std::string line;
    };
    HttpReply handle(const HttpExchange& ex);

    const std::string bucket_;
    const std::string token_;
    mutable std::mutex m_;
    std::vector<Stored> stored_;
    std::vector<Post> posts_;
    std::vector<std::int64_t> since_;
    std::vector<std::string> stations_;
    std::int64_t next_cursor_ = 100;
    bool omit_cursor_ = false;
    bool fail_polls_ = false;
    int post_status_ = 0;
    std::size_t max_events_ = 0;
    std::vector<std::size_t> post_sizes_;
    int rejected_ = 0;
    TestHttpServer server_;
};

}  // namespace velkor::testing
