#pragma once
// The updater's three one-shot jobs: the signed release check, the download into a staging folder
// with its ticket, and the hand-off to the update helper. Each blocks its thread; update_worker
// runs one on a one-shot job thread and answers once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/update_records.hpp"
#include "service/http_client.hpp"
#include "service/service_url.hpp"
#include "util/job_runner.hpp"
#include "util/result.hpp"

namespace yurn {

// Under the service origin: the signed release document (an Envelope, or 204 when nothing is
// offered). The package is fetched from the URL the signed release names.
inline constexpr std::string_view kReleaseDocumentPath = "v1/updates/latest";

// The release document is an envelope of a few hundred bytes.
inline constexpr std::size_t kMaxReleaseDocumentBytes = 64 * 1024;
// No installer of ours comes near this.
inline constexpr std::uint64_t kMaxPackageBytes = 1ULL << 30;

// File names inside the "updates" folder of the data folder.
inline constexpr std::string_view kUpdatesFolderName = "updates";
inline constexpr std::string_view kStagingPrefix = "release-";
inline constexpr std::string_view kPackageName = "setup";
inline constexpr std::string_view kTicketName = "ticket.json";
inline constexpr std::string_view kHelperCopyName = "update-helper";
inline constexpr std::string_view kLastErrorName = "last-error.txt";

// The one-byte flag of a staged update: bit 0 says the helper copy beside the staging folders was
// made by this download, so the hand-off starts it rather than the running program.
inline constexpr std::uint8_t kStagedWithHelperCopy = 1;

inline constexpr std::string_view kUpdateWorkerStopped = "Update worker stopped";

// Where the updater looks and what it trusts; the program's from default_updater_config().
struct UpdaterConfig {
    // The release document's URL, or the sentence why there is none (a refused service origin).
    Result<std::string> release_url = fail("Update service is not configured.");
    std::string public_key;  // standard base64 of the Ed25519 key releases are signed with
    std::string running_version;
    HttpClientOptions http;
    // The installed client: the ticket names it for the restart, and the helper copy is made of it
    // unless helper_source names another program with the helper mode.
    std::filesystem::path client_executable;
    std::filesystem::path helper_source;
    // A download stalled this long is cut off.
    std::chrono::seconds stall_timeout{30};
    // Opens the staged package for writing (O_CREAT | O_EXCL); the default is open(2). Tests give
    // a file system without space here.
    std::function<int(const std::filesystem::path&)> create_package;
};

// The release route under `origin` (its failure when the origin was refused), the built-in key,
// this version, and the running executable.
UpdaterConfig updater_config(const Result<ServiceUrl>& origin, HttpClientOptions http = {});
// The same for the service origin of this moment.
UpdaterConfig default_updater_config();

// A verified newer release, or nothing when none is offered or the offered one is not newer.
Result<std::optional<Release>> check_for_update(const UpdaterConfig& config);

struct DownloadedUpdate {
    std::filesystem::path ticket_path;
    std::uint8_t flag = 0;
};

// Fetches the release document again and requires it to describe `release`, downloads the package
// into updates/release-XXXXXX under `data_folder`, checking size and SHA-256 as it streams, and
// writes the ticket. A failure leaves no staging folder behind.
Result<DownloadedUpdate> download_update(const UpdaterConfig& config, const Release& release,
                                         std::string_view data_folder);

// Checks the staged ticket and starts the update helper as
// `<helper> --apply-update-ticket <ticket>`, with no descriptor of ours above standard error.
Status hand_off_update(const UpdaterConfig& config, const std::filesystem::path& ticket_path, std::uint8_t flag);

// Runs `body` on a one-shot job thread and waits for its one answer; a thread that ends without
// answering gives "Update worker stopped". Blocks the calling (task pool) thread only.
template <class T>
Result<T> update_worker(std::function<Result<T>()> body) {
    std::optional<Result<T>> answer =
        run_one_shot_job<Result<T>>([body = std::move(body)] { return std::optional<Result<T>>(body()); });
    if (answer) return std::move(*answer);
    return fail(std::string(kUpdateWorkerStopped));
}

}  // namespace yurn
