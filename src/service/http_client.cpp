// The libcurl side of the worker's HTTPS client.

#include "service/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace yurn {
namespace {

constexpr std::string_view kCannotInitialize = "Cannot initialize secure HTTP client.";

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// RFC 9110 token characters: what a method or a header name may consist of.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

// A field value may hold tabs, but nothing that ends the line or the header block.
bool is_field_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return is_control(u) && u != '\t';
    });
}

long clamp_ms(std::chrono::milliseconds ms) {
    // libcurl reads 0 as "no limit"; a time-out of nothing still has to end.
    return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, 24L * 3600 * 1000));
}

struct Transfer {
    std::size_t limit = 0;
    bool too_large = false;
    CURL* curl = nullptr;
    const std::function<bool(std::uint16_t, std::string_view)>* sink = nullptr;
    std::size_t received = 0;
    std::string body;
    std::vector<HttpHeader> headers;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n > transfer.limit - std::min(transfer.limit, transfer.received)) {
        transfer.too_large = true;
        return 0;  // stops the transfer with a write error
    }
    transfer.received += n;
    if (transfer.sink) {
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        const auto code = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
        return (*transfer.sink)(code, std::string_view(data, n)) ? n : 0;
    }
    transfer.body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer's headers are not the final answer's.
        transfer.headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return n;
}

struct HeaderList {
    curl_slist* list = nullptr;
    bool failed = false;

    void add(const std::string& line) {
        if (curl_slist* next = curl_slist_append(list, line.c_str())) {
            list = next;
        } else {
            failed = true;
        }
    }
    ~HeaderList() { curl_slist_free_all(list); }
};

HttpResponse not_sent() {
    HttpResponse response;
    response.failure = HttpFailure::NotSent;
    return response;
}

}  // namespace

struct HttpClient::Handle {
    CURL* curl = nullptr;
    HttpClientOptions options;
    HeaderList connect_to;  // curl's "host:port:connect-host:connect-port" lines

    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : headers)
        if (ascii_iequal(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

bool is_valid_bearer_token(std::string_view token) {
    return std::none_of(token.begin(), token.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

Result<HttpClient> HttpClient::make(HttpClientOptions options) {
    global_init_once();
    auto handle = std::make_unique<Handle>();
    handle->curl = curl_easy_init();
    if (!handle->curl) return fail(std::string(kCannotInitialize));
    handle->options = std::move(options);
    for (const ConnectTo& entry : handle->options.connect_to) {
        auto bracketed = [](const std::string& host) {
            return host.find(':') != std::string::npos ? "[" + host + "]" : host;
        };
        handle->connect_to.add(bracketed(entry.host) + ":" + std::to_string(entry.port) + ":" +
                               bracketed(entry.connect_host) + ":" + std::to_string(entry.connect_port));
    }
    if (handle->connect_to.failed) return fail(std::string(kCannotInitialize));
    return HttpClient(std::move(handle));
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request) {
    if (!handle_ || !handle_->curl) return not_sent();
    if (!is_token(request.method) || request.url.empty() || request.url.find('\0') != std::string::npos) return not_sent();

    HeaderList headers;
    if (request.bearer_token) {
        if (!is_valid_bearer_token(*request.bearer_token)) return not_sent();
        headers.add("Authorization: Bearer " + *request.bearer_token);
    }
    // Without a body of ours libcurl would label a POST as a form.
    if (request.json_body && request.form_body) return not_sent();
    headers.add(request.json_body   ? "Content-Type: application/json"
                : request.form_body ? "Content-Type: application/x-www-form-urlencoded"
                                    : "Content-Type:");
    for (const HttpHeader& h : request.headers) {
        if (!is_token(h.name) || !is_field_value(h.value)) return not_sent();
        // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would remove it).
        headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    // No "Expect: 100-continue" round trip before a body.
    headers.add("Expect:");
    if (headers.failed) return not_sent();

    CURL* curl = handle_->curl;
    // Clears every option of the previous request; the connection cache stays.
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.limit = request.body_limit;
    transfer.curl = curl;
    if (request.body_sink) transfer.sink = &request.body_sink;
    bool set = true;
    auto opt = [&set](CURLcode code) { set = set && code == CURLE_OK; };

    opt(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
    opt(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    opt(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    opt(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    opt(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    opt(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    if (handle_->options.trusted_ca_file) {
        opt(curl_easy_setopt(curl, CURLOPT_CAINFO, handle_->options.trusted_ca_file->c_str()));
    }
    opt(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    if (handle_->connect_to.list) opt(curl_easy_setopt(curl, CURLOPT_CONNECT_TO, handle_->connect_to.list));
    // libcurl sends a request again by itself when a reused connection closes before any answer.
    // Only a request that may safely arrive twice is allowed that; others get a connection of
    // their own, so a lost answer reaches the caller as it is.
    const bool idempotent = request.method == "GET" || request.method == "HEAD";
    opt(curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, idempotent ? 0L : 1L));
    const HttpClientOptions& defaults = handle_->options;
    opt(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(request.connect_timeout.value_or(defaults.connect_timeout))));
    opt(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, clamp_ms(request.timeout.value_or(defaults.timeout))));
    if (request.stall_timeout) {
        opt(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
        opt(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, request.stall_timeout->count()))));
    }
    // Refuses an announced length over the limit before any of the body is read.
    const auto announced_limit = std::min<std::uint64_t>(request.body_limit, static_cast<std::uint64_t>(INT64_MAX));
    opt(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(announced_limit)));
    opt(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body));
    opt(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
    opt(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header));
    opt(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
    opt(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list));

    const std::string& method = request.method;
    const std::string* body = request.json_body ? &*request.json_body : request.form_body ? &*request.form_body : nullptr;
    static const std::string empty;
    if (method == "GET" && !body) {
        opt(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    } else if (method == "HEAD" && !body) {
        opt(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L));
    } else {
        if (method != "POST") opt(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str()));
        if (body || method == "POST" || method == "PUT" || method == "PATCH") {
            const std::string& sent = body ? *body : empty;
            opt(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size())));
            opt(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.c_str()));
        }
    }
    if (!set) return not_sent();

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    HttpResponse response;
    response.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
    if (code == CURLE_OK) {
        response.failure = HttpFailure::None;
        response.body = std::move(transfer.body);
        response.headers = std::move(transfer.headers);
        return response;
    }
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_BAD_FUNCTION_ARGUMENT) {
        return not_sent();
    }
    if (response.status == 0) {
        response.failure = HttpFailure::NoAnswer;
        return response;
    }
    response.headers = std::move(transfer.headers);
    response.failure = transfer.too_large || code == CURLE_FILESIZE_EXCEEDED ? HttpFailure::BodyTooLarge : HttpFailure::BodyCutOff;
    return response;
}

}  // namespace yurn
