/*
 * Plays the two remote services that the sync code talks to, a chat node and a relay, on top of a
 * small HTTP server. Requests arrive in handle() on the server's thread, while the test thread
 * changes the switches and reads the records, so both sides take the same mutex. Recorded lists
 * are handed out as copies and stay valid while requests go on. The order of the checks in
 * handle() decides what gets counted when a failure is switched on.
 */
#include "fake_meshchat.h"

#include <algorithm>
#include <cstdio>

namespace velkor::testing {

using json = nlohmann::ordered_json;

FakeMeshChat::FakeMeshChat() : server_([this](const HttpExchange& ex) { return handle(ex); }) {}

void FakeMeshChat::add_message(json message) {
    std::lock_guard lock(m_);
    messages_.push_back(std::move(message));
}

void FakeMeshChat::set_peers(json peers) {
    std::lock_guard lock(m_);
    peers_ = std::move(peers);
}

void FakeMeshChat::fail_all(bool on) {
    std::lock_guard lock(m_);
    fail_ = on;
}

void FakeMeshChat::answer_posts_with(int status) {
    std::lock_guard lock(m_);
    post_status_ = status;
}

int FakeMeshChat::post_attempts() const {
    std::lock_guard lock(m_);
    return post_attempts_;
}

std::vector<FakeMeshChat::Fields> FakeMeshChat::posts() const {
    std::lock_guard lock(m_);
    return posts_;
}

HttpReply FakeMeshChat::handle(const HttpExchange& ex) {
    std::lock_guard lock(m_);
    // Counted before the failure switches are looked at, so refused posts show up in
    // post_attempts() but not in posts().
    if (ex.method == "POST") ++post_attempts_;
    if (fail_) return {500, "down", "text/plain"};
    // A forced status answers a post on whatever path it came, as the path is checked later.
    if (ex.method == "POST" && post_status_ != 0) return {post_status_, "<html>moved</html>", "text/html"};
    if (ex.path != "/cgi-bin/meshchat") return {404, "no such page", "text/plain"};
    if (ex.method == "GET") {
        const std::string action = ex.param("action");
        if (action == "messages") return {200, messages_.dump()};
        if (action == "sync_status") return {200, peers_.dump()};
        return {404, "unknown action", "text/plain"};
    }
    const Fields fields = HttpExchange::fields(ex.body);
    if (HttpExchange::field(ex.body, "action") != "send_message")
        return {404, "unknown action", "text/plain"};
    posts_.push_back(fields);
    char id[16];
    // Eight hex digits and the NUL fit easily in 16 bytes. Ids count up from 3a5c0001, so they are
    // unique and the same in each run.
    std::snprintf(id, sizeof id, "%08x", next_id_++);
    // A stored post is returned by the next "messages" request, next to those put in by
    // add_message().
    messages_.push_back(json{{"id", id},
                             {"message", HttpExchange::field(ex.body, "message")},
                             {"call_sign", HttpExchange::field(ex.body, "call_sign")},
                             {"epoch", HttpExchange::field(ex.body, "epoch")}});
    return {200, "{\"status\":200,\"response\":\"OK\"}"};
}

FakeRelay::FakeRelay(std::string bucket, std::string token)
    : bucket_(std::move(bucket)),
      token_(std::move(token)),
      server_([this](const HttpExchange& ex) { return handle(ex); }) {}

void FakeRelay::omit_cursor(bool on) {
    std::lock_guard lock(m_);
    omit_cursor_ = on;
}

void FakeRelay::fail_polls(bool on) {
    std::lock_guard lock(m_);
    fail_polls_ = on;
}

void FakeRelay::answer_posts_with(int status) {
    std::lock_guard lock(m_);
    post_status_ = status;
}

void FakeRelay::max_events(std::size_t n) {
    std::lock_guard lock(m_);
    max_events_ = n;
}

std::vector<std::size_t> FakeRelay::post_sizes() const {
    std::lock_guard lock(m_);
    return post_sizes_;
}

std::vector<FakeRelay::Post> FakeRelay::posts() const {
    std::lock_guard lock(m_);
    return posts_;
}

std::vector<std::int64_t> FakeRelay::poll_since() const {
    std::lock_guard lock(m_);
    return since_;
}

int FakeRelay::rejected() const {
    std::lock_guard lock(m_);
    return rejected_;
}

HttpReply FakeRelay::handle(const HttpExchange& ex) {
    std::lock_guard lock(m_);
    const std::string prefix = "/e/" + bucket_ + "/";
    // The bucket is checked before the token, so a request for a wrong bucket gets 404 and does
    // not count as rejected.
    if (ex.path.rfind(prefix, 0) != 0) return {404, "{\"error\": \"no such bucket\"}"};
    // The server stores header names in lower case, hence the spelling here.
    if (ex.header("x-cv-token") != token_) {
        ++rejected_;
        return {403, "{\"error\": \"bad token\"}"};
    }
    const std::string what = ex.path.substr(prefix.size());
    // Remembers a station once, however often it sends or polls; "health" reports the size of this
    // list.
    auto note_station = [this](const std::string& s) {
        if (std::find(stations_.begin(), stations_.end(), s) == stations_.end()) stations_.push_back(s);
    };
    if (what == "send" && ex.method == "POST") {
        // Broken JSON or a missing key throws out of handle(), and the HTTP server turns that into
        // a 500 reply.
        const json body = json::parse(ex.body);
        // Noted before both refusals, so a test can see how large the refused batches were and how
        // the sender split them afterwards.
        post_sizes_.push_back(body.at("events").size());
        if (post_status_ != 0) return {post_status_, "{\"moved\": true}"};
        if (max_events_ != 0 && body.at("events").size() > max_events_)
            return {413, "{\"error\": \"too large\"}"};
        Post p{body.at("station").get<std::string>(), {}};
        for (const json& e : body.at("events")) {
            p.events.push_back(e.get<std::string>());
            // The cursor is raised before use: it starts at 100, so the first stored line gets
            // 101. Values keep rising across posts, which keeps stored_ sorted.
            stored_.push_back({++next_cursor_, p.station, p.events.back()});
        }
        // Has to come before the move below, which empties p.
        note_station(p.station);
        posts_.push_back(std::move(p));
        return {200, "{\"ok\": true}"};
    }
    if (what == "messages" && ex.method == "GET") {
        // A poll failed here leaves no entry in poll_since().
        if (fail_polls_) return {500, "{\"error\": \"down\"}"};
        const std::int64_t since = std::stoll(ex.param("since"));
        const std::string station = ex.param("station");
        since_.push_back(since);
        note_station(station);
        json out = {{"messages", json::array()}};
        std::int64_t cursor = since;
        for (const Stored& s : stored_) {
            if (s.cursor <= since) continue;
            // Moves on before the station's own lines are skipped, so they are not looked at
            // again. With since 100 and one own line at 101, the reply has no messages but cursor
            // 101. With nothing new, the cursor comes back as it was sent.
            cursor = s.cursor;
            if (s.station == station) continue;
            out["messages"].push_back({{"line", s.line}, {"station", s.station}});
        }
        if (!omit_cursor_) out["cursor"] = cursor;
        return {200, out.dump()};
    }
    if (what == "health" && ex.method == "GET") {
        return {200, json{{"station_count", stations_.size()}}.dump()};
    }
    return {404, "{\"error\": \"unknown\"}"};
}

}  // namespace velkor::testing
