/*
 * Runs one HTTP exchange per call on a fresh libcurl easy handle: options are set, the transfer is
 * performed, then the transfer result and the status are checked in that order before the body is
 * returned. During the transfer libcurl calls back into two plain functions, one gathering body
 * bytes in a string local to the call, the other polling the caller's cancel flag. A small guard
 * object frees the handle and the header list on return and on throw alike.
 */
#include <curl/curl.h>

#include <mutex>

#include "common/unicode.h"
#include "sync/transports/http_client.h"

namespace velkor {

namespace {

// Not every libcurl build has a thread-safe curl_global_init, so concurrent first callers wait
// here until one of them has finished it.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl fails the transfer with a write error when the returned count differs from the bytes it
// offered.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which http_request reports
// as "request cancelled".
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return (cancel && cancel->load()) ? 1 : 0;
}

// libcurl keeps only a pointer to the header list, so the list has to live until the transfer is
// over.
struct EasyHandle {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        if (headers) curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
};

}  // namespace

std::string http_request(const HttpRequest& request) {
    global_init_once();
    EasyHandle e;
    if (!e.h) throw HttpError("HTTP client could not be created");
    std::string body;
    char errbuf[CURL_ERROR_SIZE] = {0};

    e.headers = curl_slist_append(e.headers, "Connection: close");
    for (const auto& [name, value] : request.headers) {
        e.headers = curl_slist_append(e.headers, (name + ": " + value).c_str());
    }
    if (request.method == "POST") {
        curl_easy_setopt(e.h, CURLOPT_POST, 1L);
        // The body is not copied by libcurl; it stays valid because the caller's request outlives
        // this call. The explicit size lets it hold NUL bytes.
        curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // No "Expect: 100-continue" round trip for larger batches.
        e.headers = curl_slist_append(e.headers, "Expect:");
    } else {
        curl_easy_setopt(e.h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e.h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
    curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
    // 8.0 seconds become 8000 ms.
    curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout * 1000.0));
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
    if (request.cancel) {
        curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, &progress);
        curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancel));
        // Progress callbacks are off by default; without this the cancel flag would not be looked
        // at.
        curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(e.h);
    if (rc != CURLE_OK) {
        if (rc == CURLE_ABORTED_BY_CALLBACK) throw HttpError("request cancelled");
        throw HttpError(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw HttpError("HTTP status " + std::to_string(status), static_cast<int>(status));
    return to_utf8(to_u32(body));
}

}  // namespace velkor
