#include "media/media_worker.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "media/link_preview.hpp"
#include "media/links.hpp"
#include "media/media_preview.hpp"
#include "service/connect_to.hpp"
#include "service/service_url.hpp"
#include "util/thread.hpp"

namespace yurn {
namespace {

constexpr std::size_t worker_stack_size = 2 * 1024 * 1024;
constexpr std::chrono::seconds page_timeout{10};
constexpr std::chrono::seconds preview_timeout{15};
constexpr std::chrono::seconds stall_timeout{4};
constexpr std::string_view default_title = "Reaction";

std::string_view segment_of(MediaKind kind) { return kind == MediaKind::Memes ? "static-memes" : "gifs"; }

// The first address of the listed formats in the listed sizes that is on KLIPY's media host.
std::string pick_file(const nlohmann::json& files, std::initializer_list<const char*> sizes) {
    if (!files.is_object()) return {};
    for (const char* size : sizes) {
        const auto found = files.find(size);
        if (found == files.end() || !found->is_object()) continue;
        for (const char* format : {"gif", "webp", "png", "jpg"}) {
            const auto file = found->find(format);
            if (file == found->end() || !file->is_object()) continue;
            const auto url = file->find("url");
            if (url != file->end() && url->is_string() && is_klipy_media_url(url->get_ref<const std::string&>())) {
                return url->get<std::string>();
            }
        }
    }
    return {};
}

std::optional<MediaItem> read_item(const nlohmann::json& entry, MediaKind kind) {
    if (!entry.is_object()) return std::nullopt;
    const auto type = entry.find("type");
    // Ad slots are not results.
    if (type != entry.end() && type->is_string() && *type == "ad") return std::nullopt;
    const auto slug = entry.find("slug");
    if (slug == entry.end() || !slug->is_string() || !is_valid_klipy_token(slug->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    const auto files = entry.find("file");
    if (files == entry.end()) return std::nullopt;
    MediaItem item;
    item.slug = slug->get<std::string>();
    item.kind = kind;
    item.preview_url = pick_file(*files, {"sm", "xs", "md", "hd"});
    item.media_url = pick_file(*files, {"md", "hd", "sm", "xs"});
    if (item.preview_url.empty() || item.media_url.empty()) return std::nullopt;
    const auto title = entry.find("title");
    if (title != entry.end() && title->is_string()) {
        item.title = provider_plain_text(title->get_ref<const std::string&>(), max_media_title_chars);
    }
    if (item.title.empty()) item.title = std::string(default_title);
    return item;
}

class Worker {
public:
    Worker(Sender<MediaWorkerEvent> events, MediaWorkerOptions options)
        : events_(std::move(events)), options_(std::move(options)) {}

    void serve(media_worker_request::LoadKey) {
        media_worker_event::KeyResult result;
        if (options_.environment_key && is_valid_klipy_token(*options_.environment_key)) {
            result.result.emplace<0>(*options_.environment_key);
        } else if (CredentialStore* store = secrets()) {
            Result<std::optional<std::string>> read = store->read(std::string(klipy_key_credential_target));
            if (!read) {
                result.result.emplace<1>(klipy_key_read_failure);
            } else {
                // A stored value that is no key is as good as none.
                const std::string key = read->value_or("");
                result.result.emplace<0>(is_valid_klipy_token(key) ? key : std::string());
            }
        } else {
            result.result.emplace<1>(klipy_key_read_failure);
        }
        (void)events_.send(std::move(result));
    }

    void serve(media_worker_request::SaveKey request) {
        media_worker_event::KeyResult result;
        CredentialStore* store = secrets();
        if (!is_valid_klipy_token(request.key)) {
            result.result.emplace<1>(invalid_klipy_key_text);
        } else if (store == nullptr || !store->write(std::string(klipy_key_credential_target), request.key)) {
            result.result.emplace<1>(klipy_key_save_failure);
        } else {
            result.result.emplace<0>(std::move(request.key));
        }
        (void)events_.send(std::move(result));
    }

    void serve(media_worker_request::FetchPage request) {
        media_worker_event::PageResult result;
        result.search_generation = request.search_generation;
        Result<MediaPage> page = fetch(request);
        if (page) {
            result.result.emplace<0>(std::move(*page));
        } else {
            result.result.emplace<1>(page.error());
        }
        (void)events_.send(std::move(result));
    }

    void serve(media_worker_request::DownloadPreview request) {
        media_worker_event::PreviewResult result;
        result.media_url = request.media_url;
        result.preview_generation = request.preview_generation;
        Result<MediaPreview> preview = download(request.media_url);
        if (preview) {
            result.result.emplace<0>(std::move(*preview));
        } else {
            result.result.emplace<1>(preview.error());
        }
        (void)events_.send(std::move(result));
    }

private:
    CredentialStore* secrets() {
        if (!options_.secrets) options_.secrets = make_system_credential_store();
        return options_.secrets.get();
    }

    HttpClient* client() {
        if (!client_) {
            Result<HttpClient> made = HttpClient::make(options_.client);
            if (made) client_.emplace(std::move(*made));
        }
        return client_ ? &*client_ : nullptr;
    }

    std::optional<Url> page_url(const media_worker_request::FetchPage& request) const {
        std::optional<Url> url = Url::parse(options_.api_base);
        if (!url || !is_valid_klipy_token(request.klipy_key)) return std::nullopt;
        url->append_path_segment(request.klipy_key);
        url->append_path_segment(segment_of(request.kind));
        const std::string page = std::to_string(std::max<std::uint32_t>(request.page, 1));
        if (request.tab == 2) {
            // Favourites are asked for by slug, a page at a time by the caller.
            std::string slugs;
            for (const std::string& slug : request.favorite_slugs) {
                if (!is_valid_klipy_token(slug)) continue;
                if (!slugs.empty()) slugs += ',';
                slugs += slug;
            }
            if (slugs.empty()) return std::nullopt;
            url->append_path_segment("items");
            url->append_query_pair("slugs", slugs);
            return url;
        }
        if (request.tab == 1) {
            if (!is_safe_customer(request.customer_id)) return std::nullopt;
            url->append_path_segment("recent");
            url->append_path_segment(request.customer_id);
        } else if (!request.query.empty()) {
            url->append_path_segment("search");
            url->append_query_pair("q", request.query);
        } else {
            url->append_path_segment("trending");
        }
        url->append_query_pair("page", page);
        url->append_query_pair("per_page", std::to_string(klipy_page_size));
        if (request.tab != 1 && is_safe_customer(request.customer_id)) {
            url->append_query_pair("customer_id", request.customer_id);
        }
        return url;
    }

    static bool is_safe_customer(std::string_view id) {
        return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
               });
    }

    Result<MediaPage> fetch(const media_worker_request::FetchPage& request) {
        const std::optional<Url> url = page_url(request);
        if (!url) return fail(std::string(klipy_failed_text));
        HttpClient* http = client();
        if (http == nullptr) return fail(std::string(klipy_unreachable_text));
        HttpRequest get;
        get.url = url->href();
        get.timeout = page_timeout;
        get.stall_timeout = stall_timeout;
        get.body_limit = max_page_answer_bytes;
        const HttpResponse response = http->send(get);
        if (response.no_answer()) return fail(std::string(klipy_unreachable_text));
        if (response.body_unreadable()) return fail(std::string(klipy_unreadable_text));
        if (response.status == 401 || response.status == 403) return fail(std::string(klipy_refused_key_text));
        if (response.status != 200) return fail(std::string(klipy_failed_text));
        return read_klipy_page(response.body, request.kind);
    }

    Result<MediaPreview> download(const std::string& media_url) {
        if (!is_klipy_media_url(media_url)) return fail(std::string(preview_failed_text));
        HttpClient* http = client();
        if (http == nullptr) return fail(std::string(preview_failed_text));
        HttpRequest get;
        get.url = media_url;
        get.timeout = preview_timeout;
        get.stall_timeout = stall_timeout;
        get.body_limit = max_preview_download_bytes;
        const HttpResponse response = http->send(get);
        if (!response.answered() || response.status != 200) return fail(std::string(preview_failed_text));
        return decode_media_preview(response.body);
    }

    Sender<MediaWorkerEvent> events_;
    MediaWorkerOptions options_;
    std::optional<HttpClient> client_;
};

}  // namespace

bool is_valid_klipy_token(std::string_view text) {
    return !text.empty() && text.size() <= max_klipy_key_chars && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
           });
}

MediaWorkerOptions program_media_worker_options() {
    MediaWorkerOptions options;
    if (const char* key = std::getenv("YURN_KLIPY_KEY")) options.environment_key = std::string(key);
    options.client.connect_to = connect_to_overrides();
    // The certificates OpenSSL is told to trust, as the program's other connections do.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle) options.client.trusted_ca_file = bundle;
    return options;
}

Result<MediaPage> read_klipy_page(std::string_view body, MediaKind kind) {
    if (!json_nesting_within(body, max_page_answer_depth)) return fail(std::string(klipy_unreadable_text));
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object()) return fail(std::string(klipy_unreadable_text));
    const auto result = answer.find("result");
    if (result != answer.end() && result->is_boolean() && !result->get<bool>()) return fail(std::string(klipy_failed_text));
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object()) return fail(std::string(klipy_unreadable_text));
    const auto entries = data->find("data");
    if (entries == data->end() || !entries->is_array()) return fail(std::string(klipy_unreadable_text));
    MediaPage page;
    for (const nlohmann::json& entry : *entries) {
        if (page.items.size() >= max_page_items) break;
        if (std::optional<MediaItem> item = read_item(entry, kind)) page.items.push_back(std::move(*item));
    }
    const auto has_next = data->find("has_next");
    page.has_next = has_next != data->end() && has_next->is_boolean() && has_next->get<bool>();
    return page;
}

void media_worker(Receiver<MediaWorkerRequest> requests, Sender<MediaWorkerEvent> events, MediaWorkerOptions options) {
    Worker worker(std::move(events), std::move(options));
    while (true) {
        std::optional<MediaWorkerRequest> next = requests.recv();
        if (!next) return;
        std::visit([&worker](auto request) { worker.serve(std::move(request)); }, std::move(*next));
    }
}

Status start_media_worker(Receiver<MediaWorkerRequest> requests, Sender<MediaWorkerEvent> events,
                          MediaWorkerOptions options) {
    auto shared = std::make_shared<Receiver<MediaWorkerRequest>>(std::move(requests));
    return start_detached_thread(worker_stack_size, [shared, events = std::move(events), options = std::move(options)]() mutable {
        media_worker(std::move(*shared), std::move(events), std::move(options));
    });
}

}  // namespace yurn
