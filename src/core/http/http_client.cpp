#include "core/http/http_client.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/http/curl_library.h"
#include "core/http/status_text.h"
#include "core/sync/exit_gate.h"

namespace korvex::http {

namespace {

// The library's functions. REQUIRES: curl_library() succeeded before (every handle below was
// made through it).
const CurlLibrary& curl() {
    return *curl_library().value();
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// Longest wait for the transfer's sockets between two questions to the cancel predicate.
constexpr int kPollMs = 50;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The reply body as it arrives, up to kMaxReplyBytes.
struct Body {
    std::string* text;
    bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* out) {
    auto* body = static_cast<Body*>(out);
    const size_t n = size * count;
    if (n > kMaxReplyBytes - body->text->size()) {
        body->too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    body->text->append(data, n);
    return n;
}

// Where the reply's header stands, from the header lines the library hands over whole.
struct Header {
    bool ended = false;  // the blank line after the latest header block has arrived
};

size_t on_header_line(char* data, size_t size, size_t count, void* out) {
    auto* header = static_cast<Header*>(out);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        header->ended = false;  // a new block (after an interim 1xx reply)
    } else if (line == "\r\n" || line == "\n") {
        header->ended = true;
    }
    return size * count;
}

// True when the transfer of `h` failed as the library fails a reply header longer than it
// keeps: with "out of memory" before libcurl 8.6 and CURLE_TOO_LARGE (100) since, and no text,
// after the request went out and before the header ended.
bool header_refused(CURLcode code, const Header& header, CURL* h) {
    constexpr int kTooLarge = 100;
    if (header.ended || (code != CURLE_OUT_OF_MEMORY && static_cast<int>(code) != kTooLarge))
        return false;
    long sent = 0;
    return curl().easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0;
}

Failure request_failed(std::string text) {
    return {FailureKind::kRequest, std::move(text)};
}

std::string too_large_error() {
    return "reply larger than " + std::to_string(kMaxReplyBytes) + " bytes";
}

bool add_header(HeaderList& list, const std::string& header) {
    curl_slist* grown = curl().slist_append(list.get(), header.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

// Runs the transfer of `h` to its end, asking `cancelled` (when given) between waits of at most
// kPollMs; a cancelled transfer ends with CURLE_ABORTED_BY_CALLBACK, as one the process's exit
// cuts (its TLS library must not be cleaned up under it).
CURLcode transfer(CURL* h, const std::function<bool()>& cancelled) {
    Multi multi(curl().multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl().multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_FAILED_INIT;
    for (;;) {
        int running = 0;
        if (curl().multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running == 0) {
            int left = 0;
            while (CURLMsg* m = curl().multi_info_read(multi.get(), &left))
                if (m->msg == CURLMSG_DONE && m->easy_handle == h) code = m->data.result;
            break;
        }
        if (sync::exit_gate().shut() || (cancelled && cancelled())) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl().multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) break;
    }
    curl().multi_remove_handle(multi.get(), h);
    return code;
}

std::string transfer_error(CURLcode code, const char* detail) {
    if (code == CURLE_ABORTED_BY_CALLBACK) return "request cancelled";
    const std::string what = code == CURLE_OPERATION_TIMEDOUT ? "request timed out"
                             : code == CURLE_PEER_FAILED_VERIFICATION
                                 ? "server certificate not trusted"
                                 : "request failed";
    return what + ": " + (detail[0] ? detail : curl().easy_strerror(code));
}

}  // namespace

Result<Reply> perform(const Request& request, const Options& options) {
    const sync::NativeWork work;  // never under the exit's cleanup (exit_gate.h)
    const Result<const CurlLibrary*> opened = curl_library();
    if (!opened.ok()) return request_failed("request failed: " + opened.failure().text);
    const CurlLibrary* lib = opened.value();
    const auto setopt = lib->easy_setopt;
    Easy easy(lib->easy_init());
    if (!easy) return request_failed("request failed: cannot create a transfer");
    CURL* h = easy.get();
    char detail[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    // "Expect:" off: the body goes out with the headers, without waiting for 100-continue.
    bool headers_ok = add_header(headers, "Expect:");
    if (!request.content_type.empty())
        headers_ok = headers_ok && add_header(headers, "Content-Type: " + request.content_type);
    if (!headers_ok) return request_failed("request failed: out of memory");

    setopt(h, CURLOPT_URL, request.url.c_str());
    setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    setopt(h, CURLOPT_NOSIGNAL, 1L);
    setopt(h, CURLOPT_ERRORBUFFER, detail);
    setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.cafile.empty()) setopt(h, CURLOPT_CAINFO, options.cafile.c_str());
    setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.post) {
        setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    } else {
        setopt(h, CURLOPT_HTTPGET, 1L);
    }
    Reply reply;
    Body body{&reply.body};
    setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    setopt(h, CURLOPT_WRITEDATA, &body);
    setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    Header header;
    setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
    setopt(h, CURLOPT_HEADERDATA, &header);

    const CURLcode code = transfer(h, options.cancelled);
    if (code != CURLE_OK)
        return request_failed(body.too_large || code == CURLE_FILESIZE_EXCEEDED ? too_large_error()
                              : header_refused(code, header, h)
                                  ? "request failed: reply header too large"
                                  : transfer_error(code, detail));
    lib->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    if (reply.ok()) return reply;
    reply.refusal = reply.status == 414 ? address_too_long_text(request.url)
                                        : status_text(reply.status, reply.body);
    if (reply.status == 0) return request_failed(std::move(reply.refusal));  // no status came
    return reply;
}

Result<std::string> form_encode(const Fields& fields) {
    const Result<const CurlLibrary*> opened = curl_library();
    if (!opened.ok()) return opened.failure();
    const CurlLibrary* lib = opened.value();
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        for (const std::string* part : {&name, &value}) {
            char* escaped = lib->easy_escape(nullptr, part->data(), static_cast<int>(part->size()));
            if (!escaped) return Failure::no_memory();
            out += escaped;
            lib->free(escaped);
            if (part == &name) out += '=';
        }
    }
    return out;
}

std::string account_query_json(std::string_view code, const Fields& body) {
    nlohmann::ordered_json tags = nlohmann::ordered_json::object();
    for (const auto& [tag, value] : body) tags[tag] = value;
    nlohmann::ordered_json request = {{"code", code}, {"body", std::move(tags)}};
    return request.dump();
}

}  // namespace korvex::http
