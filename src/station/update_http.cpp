/*
 * Wraps one libcurl easy handle for the update check. The constructor makes the handle and the two
 * no-cache headers, and prepare resets and sets every request option. getText and download then
 * each add a write callback with its own sink before one blocking transfer. The sinks are plain
 * structs on the caller's stack that the callbacks reach through CURLOPT_WRITEDATA, and a callback
 * that returns fewer bytes than it was handed makes libcurl end the transfer. Global libcurl setup
 * runs once per process, before the first handle is made.
 */
#include "station/update_http.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TextSink {
    std::string* body;
    size_t maxBytes;
};

size_t writeText(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<TextSink*>(user);
    const size_t n = size * count;
    // room cannot wrap below zero: append takes at most room, so the body never grows past
    // maxBytes. Example: with maxBytes 4096 and 4000 bytes held, a 500-byte chunk appends 96 and
    // returns 0.
    const size_t room = sink->maxBytes - sink->body->size();
    sink->body->append(data, n < room ? n : room);
    // Returning less than n ends the transfer: the rest is never read.
    return sink->body->size() < sink->maxBytes ? n : 0;
}

struct FileSink {
    int fd;
    uint64_t cap;
    uint64_t written = 0;
    bool overCap = false;
    bool writeFailed = false;
};

size_t writeFile(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    const size_t n = size * count;
    // A chunk that would pass the cap is refused whole, so the file never holds more than
    // capBytes. With 10 bytes of room left, a 16 KiB chunk writes nothing and sets overCap.
    if (sink->written + n > sink->cap) {
        sink->overCap = true;
        return 0;
    }
    size_t done = 0;
    // write may take fewer bytes than asked or be interrupted by a signal. The loop retries until
    // the whole chunk is in the file, and a write that returns 0 or fails ends the transfer.
    while (done < n) {
        const ssize_t w = write(sink->fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            sink->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    sink->written += n;
    return n;
}

}  // namespace

UpdateHttpClient::UpdateHttpClient() {
    initCurlOnce();
    curl_.reset(curl_easy_init());
    curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
    if (list != nullptr) {
        headers_.reset(list);
        // If the second append fails, the first list still exists. Resetting headers_ frees it,
        // and the check below then drops the handle, so valid() is false unless both headers are
        // in place.
        if (curl_slist_append(list, "Pragma: no-cache") == nullptr) headers_.reset();
    }
    if (!headers_) curl_.reset();
}

bool UpdateHttpClient::prepare(const std::string& url, const UpdateTimeouts& timeouts) {
    if (!curl_ || url.size() >= kUpdateUrlSize) return false;
    CURL* c = curl_.get();
    // This clears every option of the previous request, including the write callback, its sink
    // pointer and download's size limit, so a getText after a download starts from the defaults.
    curl_easy_reset(c);
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
    // Only plain HTTP is allowed. With FOLLOWLOCATION off, a redirect answer is the result itself
    // and is not followed.
    ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_USERAGENT, kUpdateUserAgent) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK;
    // No connection of an earlier request is reused: every request is answered by the server now.
    ok = ok && curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // Worker thread: time-outs must not use signals.
    ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeouts.totalMs) == CURLE_OK;
    // The low-speed pair is set only when the seconds value is positive. Otherwise only the
    // connect and overall time-outs bound the request.
    if (timeouts.lowSpeedSeconds > 0) {
        ok = ok && curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, timeouts.lowSpeedBytes) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeouts.lowSpeedSeconds) == CURLE_OK;
    }
    return ok;
}

long UpdateHttpClient::responseStatus() {
    long status = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

UpdateText UpdateHttpClient::getText(const std::string& url, size_t maxBytes,
                                     const UpdateTimeouts& timeouts) {
    UpdateText text;
    if (!prepare(url, timeouts)) return text;
    TextSink sink{&text.body, maxBytes};
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, writeText);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &sink);
    // Whatever ends the transfer (the byte limit, a time-out, a cut connection), an answer that
    // arrived is the text read so far.
    curl_easy_perform(curl_.get());
    // The status is read whatever curl_easy_perform returned. A status of 0 means no HTTP answer
    // arrived, and then any partial body is dropped. A 404 or a cut-off answer still counts as
    // opened.
    text.status = responseStatus();
    text.opened = text.status != 0;
    if (!text.opened) text.body.clear();
    return text;
}

DownloadResult UpdateHttpClient::download(const std::string& url, int fd, uint64_t capBytes,
                                          const UpdateTimeouts& timeouts, uint64_t* written) {
    *written = 0;
    if (!prepare(url, timeouts)) return DownloadResult::NotOpened;
    FileSink sink{fd, capBytes};
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, writeFile);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &sink);
    // An announced length over the cap ends the transfer before any byte is written.
    curl_easy_setopt(curl_.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(capBytes));
    const CURLcode code = curl_easy_perform(curl_.get());
    *written = sink.written;
    const long status = responseStatus();
    // The order decides the outcome: a cap breach wins, then no answer, then a transport error,
    // then a status other than 200. For example, a 404 body received completely gives NotOk, while
    // a time-out after a 200 header gives Failed.
    if (code == CURLE_FILESIZE_EXCEEDED || sink.overCap) return DownloadResult::OverCap;
    if (status == 0) return DownloadResult::NotOpened;
    if (code != CURLE_OK) return DownloadResult::Failed;
    if (status != 200) return DownloadResult::NotOk;
    return DownloadResult::Complete;
}
