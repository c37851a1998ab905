#pragma once
// The media worker: one thread that keeps the KLIPY app key in the credential store, fetches the
// picker's result pages from KLIPY and downloads and decodes the previews, one request at a time.
// Every answer carries the generation of its request, so the interface drops stale ones; every
// failure is a sentence the picker can show.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/media_types.hpp"
#include "platform/credential_store.hpp"
#include "service/http_client.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace yurn {

// KLIPY's API; only tests name another one.
inline constexpr std::string_view klipy_api_base_url = "https://api.klipy.com/api/v1";
// Where the app key lives in the credential store.
inline constexpr std::string_view klipy_key_credential_target = "org.yurn.desktop/klipy-app-key";

inline constexpr std::size_t media_request_capacity = 8;
inline constexpr std::uint32_t klipy_page_size = 24;
// A page never lists more than this, whatever the provider sends.
inline constexpr std::size_t max_page_items = 50;
inline constexpr std::size_t max_media_title_chars = 100;
inline constexpr std::size_t max_klipy_key_chars = 160;
// A page of maximal items is far below this.
inline constexpr std::size_t max_page_answer_bytes = 1024 * 1024;
inline constexpr std::size_t max_page_answer_depth = 32;

inline constexpr std::string_view klipy_unreachable_text = "Could not reach KLIPY. Check your connection and try again.";
inline constexpr std::string_view klipy_refused_key_text = "KLIPY did not accept the app key.";
inline constexpr std::string_view klipy_failed_text = "KLIPY search failed. Try again.";
inline constexpr std::string_view klipy_unreadable_text = "KLIPY sent an answer that could not be read.";
inline constexpr std::string_view preview_failed_text = "Preview could not be loaded.";
inline constexpr std::string_view klipy_key_read_failure =
    "Could not read the KLIPY app key. Unlock your credential store and reopen the picker.";
inline constexpr std::string_view klipy_key_save_failure =
    "Could not save the KLIPY app key. Unlock your credential store and retry.";
inline constexpr std::string_view invalid_klipy_key_text = "Enter a valid KLIPY app key.";

// 1 to 160 characters of A-Z, a-z, 0-9, "-" and "_": app keys and slugs alike.
bool is_valid_klipy_token(std::string_view text);

struct MediaWorkerOptions {
    std::string api_base = std::string(klipy_api_base_url);
    HttpClientOptions client;
    // The system's store when null.
    std::shared_ptr<CredentialStore> secrets;
    // YURN_KLIPY_KEY; a valid one is used before the stored key.
    std::optional<std::string> environment_key;
};

// The options of the program: the real endpoints, YURN_KLIPY_KEY and YURN_CONNECT_TO.
MediaWorkerOptions program_media_worker_options();

// Reads one KLIPY answer page into items: items without a usable slug or media addresses on
// KLIPY's media host are left out, titles are plain text of at most 100 characters.
Result<MediaPage> read_klipy_page(std::string_view body, MediaKind kind);

// The worker's body: serves requests until the request channel closes.
void media_worker(Receiver<MediaWorkerRequest> requests, Sender<MediaWorkerEvent> events, MediaWorkerOptions options);

// Starts the worker on a detached 2 MiB thread.
Status start_media_worker(Receiver<MediaWorkerRequest> requests, Sender<MediaWorkerEvent> events,
                          MediaWorkerOptions options);

}  // namespace yurn
