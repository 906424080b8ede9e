// One blocking HTTP request over libcurl, for the MeshChat and relay transports.
//
// Threads: any thread; every call uses its own connection ("Connection: close") and nothing
// is shared between calls. TLS peers and host names are always verified; only http and https
// are spoken and redirects are not followed.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // besides "Connection: close"
    std::string body;                                          // POST only
    double timeout = 8.0;                                      // seconds, the whole exchange
    // When given, the request gives up soon after this becomes true (a transport stopping).
    const std::atomic<bool>* cancel = nullptr;
};

// A request that did not complete with a success status. Its text names the failure (the
// transfer error or the status) and never holds a header value or the body.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const std::string& what, int status = 0) : std::runtime_error(what), status_(status) {}
    // The answer's status when the server answered with one that is not a success, else 0.
    int status() const { return status_; }

private:
    int status_;
};

// Performs the request and returns the response body, decoded as UTF-8 with invalid bytes
// replaced by U+FFFD. Throws HttpError on a transfer failure, a time-out or any status that is
// not a success (200 to 299): a redirect is not followed and counts as a failure, since the
// body of a moved endpoint, a proxy or a login page never took the request.
std::string http_request(const HttpRequest& request);

}  // namespace velkor
