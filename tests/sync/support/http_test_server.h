// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port for the HTTP transport tests. It
// answers one request per connection and closes it, and can stop listening (connections are
// then refused) and listen again on the same port.
//
// Threads: the server runs on its own thread, which calls the handler; the other members may
// be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::testing {

struct HttpExchange {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;                                         // without "?"
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;

    // The value of the first header of that (lower-case) name, empty when absent.
    std::string header(std::string_view name) const;
    // A query or form field, percent-decoded ("+" as a blank).
    std::string param(std::string_view name) const { return field(query, name); }
    static std::string field(std::string_view encoded, std::string_view name);
    static std::vector<std::pair<std::string, std::string>> fields(std::string_view encoded);
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

using HttpHandler = std::function<HttpReply(const HttpExchange&)>;

class TestHttpServer {
public:
    explicit TestHttpServer(HttpHandler handler);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    unsigned short port() const;
    std::string url(std::string_view path = {}) const;  // "http://127.0.0.1:<port>" + path

    void go_down();    // stops listening: new connections are refused
    void come_back();  // listens again on the same port

    std::vector<HttpExchange> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A server on 127.0.0.1 and an ephemeral port that accepts every connection and never answers
// (a relay whose back end hangs); it holds the connections until it goes.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string url(std::string_view path = {}) const;
    int accepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::testing
