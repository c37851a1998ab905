#include "updater/update_worker.hpp"

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "records/json.hpp"
#include "service/service_url.hpp"
#include "updater/update_key.hpp"
#include "updater/update_ticket.hpp"
#include "util/atomic_file.hpp"
#include "util/sha256.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnreachable = "Could not reach the update service.";
constexpr std::string_view kInvalidMetadata = "Invalid update metadata";
constexpr std::string_view kOfferChanged = "The offered update changed; check for updates again.";
constexpr std::string_view kBadPackageUrl = "Invalid update download address";
constexpr std::string_view kTooLarge = "Update package is too large";
constexpr std::string_view kNoSpace = "Not enough disk space for the update";
constexpr std::string_view kCutOff = "Update download was interrupted";
constexpr std::string_view kSizeMismatch = "Update package size mismatch";
constexpr std::string_view kChecksumMismatch = "Update package checksum mismatch";
constexpr std::string_view kCannotStage = "Could not prepare the update folder";
constexpr std::string_view kCannotWriteTicket = "Could not write the update ticket";
constexpr std::string_view kCannotStartHelper = "Could not start the Yurn update helper";
constexpr std::string_view kBadDataFolder = "Invalid data folder for updates";

std::string text(std::string_view s) { return std::string(s); }

std::string status_failure(std::uint16_t status) {
    return "The update service answered with status " + std::to_string(status) + ".";
}

// The release document and the release its envelope describes.
struct SignedRelease {
    Envelope envelope;
    Release release;
};

// The signed release document: an envelope whose payload checks out with the key, or nothing
// when the service offers no release (204).
Result<std::optional<SignedRelease>> fetch_release(const UpdaterConfig& config, HttpClient& client) {
    if (!config.release_url) return fail(config.release_url.error());
    HttpRequest request;
    request.url = *config.release_url;
    request.body_limit = kMaxReleaseDocumentBytes;
    HttpResponse response = client.send(request);
    if (response.no_answer() || response.failure == HttpFailure::BodyCutOff) return fail(text(kUnreachable));
    if (response.failure == HttpFailure::BodyTooLarge) return fail(text(kInvalidMetadata));
    if (response.status == 204) return std::optional<SignedRelease>{};
    if (response.status != 200) return fail(status_failure(response.status));
    auto envelope = read_json<Envelope>(response.body);
    if (!envelope) return fail(text(kInvalidMetadata));
    auto release = verify_release_envelope(*envelope, config.public_key);
    if (!release) return fail(release.error());
    return std::optional<SignedRelease>{SignedRelease{std::move(envelope).value(), std::move(release).value()}};
}

bool newer_than_running(const Release& release, std::string_view running) {
    const auto offered = parse_version(release.version);
    const auto current = parse_version(running);
    return offered && current && *offered > *current;
}

// https anywhere, http only to this machine, no user name or password.
bool is_allowed_package_url(std::string_view text) {
    auto url = Url::parse(text);
    if (!url || !url->is_network() || !url->host() || !url->username().empty() || !url->password().empty())
        return false;
    if (url->scheme() == "https") return true;
    const std::string& host = *url->host();
    return url->scheme() == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]");
}

std::string random_suffix() {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> bytes{};
    std::string out;
    // Bytes from 252 (= 7 * 36) up would favour the first characters: they are drawn again.
    while (out.size() < 6) {
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
        for (unsigned char b : bytes)
            if (b < 252 && out.size() < 6) out.push_back(alphabet[b % alphabet.size()]);
    }
    return out;
}

// A fresh private folder "release-XXXXXX" in `updates`.
Result<fs::path> make_staging_folder(const fs::path& updates) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string suffix = random_suffix();
        if (suffix.size() != 6) break;
        fs::path folder = updates / (std::string(kStagingPrefix) + suffix);
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST) break;
    }
    return fail(text(kCannotStage));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Streams the package into `target`, checking the release's size and digest on the way.
Status download_package(const UpdaterConfig& config, HttpClient& client, const Release& release,
                        const fs::path& target) {
    const int raw = config.create_package ? config.create_package(target)
                                          : ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (raw < 0) return fail(errno == ENOSPC ? text(kNoSpace) : text(kCannotStage));
    FileDescriptor file(raw);

    Sha256 hash;
    std::uint64_t written = 0;
    int write_error = 0;
    bool too_long = false;
    std::uint16_t failed_status = 0;
    HttpRequest request;
    request.url = release.url;
    // One byte over the announced size is enough to tell that the package is longer.
    request.body_limit = static_cast<std::size_t>(release.size) + 1;
    request.timeout = std::chrono::hours(2);
    request.stall_timeout = config.stall_timeout;
    request.body_sink = [&](std::uint16_t status, std::string_view piece) {
        if (status != 200) {
            failed_status = status;
            return false;
        }
        if (piece.size() > release.size - written) {
            too_long = true;
            return false;
        }
        if (!write_all(file.get(), piece, write_error)) return false;
        hash.update(piece);
        written += piece.size();
        return true;
    };
    HttpResponse response = client.send(request);
    if (write_error != 0) return fail(write_error == ENOSPC || write_error == EDQUOT ? text(kNoSpace) : text(kCannotStage));
    if (too_long || response.failure == HttpFailure::BodyTooLarge) return fail(text(kSizeMismatch));
    if (failed_status != 0) return fail(status_failure(failed_status));
    if (response.no_answer()) return fail(text(kUnreachable));
    if (!response.answered()) return fail(text(kCutOff));
    if (response.status != 200) return fail(status_failure(response.status));
    if (written != release.size) return fail(text(kSizeMismatch));
    if (hex_lower(hash.finish()) != lower(release.sha256)) return fail(text(kChecksumMismatch));
    if (::fsync(file.get()) != 0) return fail(errno == ENOSPC ? text(kNoSpace) : text(kCannotStage));
    if (::close(file.release()) != 0) return fail(text(kCannotStage));
    return {};
}

// A copy of the client that the helper runs from, so that the installer may replace the
// installed program files while the helper waits for it.
bool copy_helper(const fs::path& client, const fs::path& updates) {
    std::error_code ec;
    const fs::path target = updates / std::string(kHelperCopyName);
    const fs::path temporary = updates / (std::string(kHelperCopyName) + ".tmp" + random_suffix());
    if (!fs::copy_file(client, temporary, fs::copy_options::overwrite_existing, ec)) return false;
    fs::permissions(temporary, fs::perms::owner_all, ec);
    if (!ec) fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

fs::path running_executable() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : path;
}

}  // namespace

UpdaterConfig default_updater_config() { return updater_config(resolve_service_origin()); }

UpdaterConfig updater_config(const Result<ServiceUrl>& origin, HttpClientOptions http) {
    UpdaterConfig config;
    config.http = std::move(http);
    if (origin) {
        config.release_url = origin->join(kReleaseDocumentPath).href();
    } else {
        config.release_url = fail(origin.error());
    }
    config.public_key = kBuiltInUpdateKey;
    config.running_version = kClientVersion;
    config.client_executable = running_executable();
    return config;
}

Result<std::optional<Release>> check_for_update(const UpdaterConfig& config) {
    auto client = HttpClient::make(config.http);
    if (!client) return fail(client.error());
    auto offered = fetch_release(config, *client);
    if (!offered) return fail(offered.error());
    if (!*offered || !newer_than_running((*offered)->release, config.running_version)) return std::optional<Release>{};
    return std::optional<Release>{std::move((*offered)->release)};
}

Result<DownloadedUpdate> download_update(const UpdaterConfig& config, const Release& release,
                                         std::string_view data_folder) {
    if (data_folder.empty()) return fail(text(kBadDataFolder));
    const fs::path folder(data_folder);
    if (!folder.is_absolute()) return fail(text(kBadDataFolder));
    if (!is_allowed_package_url(release.url)) return fail(text(kBadPackageUrl));
    if (release.size > kMaxPackageBytes) return fail(text(kTooLarge));
    if (!newer_than_running(release, config.running_version)) return fail("Update is not newer than this client");

    auto client = HttpClient::make(config.http);
    if (!client) return fail(client.error());
    // The ticket carries the signed envelope, which the helper checks again: it must describe the
    // very release that was offered.
    auto offered = fetch_release(config, *client);
    if (!offered) return fail(offered.error());
    if (!*offered || !((*offered)->release == release)) return fail(text(kOfferChanged));
    const SignedRelease& signed_release = **offered;

    const fs::path updates = folder / std::string(kUpdatesFolderName);
    std::error_code ec;
    fs::create_directories(updates, ec);
    if (ec || ::chmod(updates.c_str(), 0700) != 0) return fail(text(kCannotStage));
    struct statvfs space {};
    if (::statvfs(updates.c_str(), &space) == 0 &&
        static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < release.size)
        return fail(text(kNoSpace));

    auto staging = make_staging_folder(updates);
    if (!staging) return fail(staging.error());
    const fs::path package = *staging / std::string(kPackageName);
    const fs::path ticket_path = *staging / std::string(kTicketName);
    auto cleanup = [&] { fs::remove_all(*staging, ec); };

    if (auto downloaded = download_package(config, *client, release, package); !downloaded) {
        cleanup();
        return fail(downloaded.error());
    }
    std::uint8_t flag = 0;
    const fs::path& helper = config.helper_source.empty() ? config.client_executable : config.helper_source;
    if (!helper.empty() && copy_helper(helper, updates)) flag |= kStagedWithHelperCopy;

    Ticket ticket{signed_release.envelope, package, config.client_executable, static_cast<std::uint32_t>(::getpid())};
    auto bytes = write_json(ticket);
    if (!bytes || !write_file_atomically(ticket_path, *bytes)) {
        cleanup();
        return fail(text(kCannotWriteTicket));
    }
    return DownloadedUpdate{ticket_path, flag};
}

Status hand_off_update(const UpdaterConfig& config, const fs::path& ticket_path, std::uint8_t flag) {
    // The helper checks everything again after the client has gone; this only keeps a ticket
    // that cannot work from closing the client.
    auto loaded = load_update_ticket(ticket_path, config.public_key);
    if (!loaded) return fail(loaded.error());
    if (auto verified = verify_update_package(loaded->ticket.payload, loaded->release); !verified)
        return fail(verified.error());

    fs::path helper = config.client_executable;
    if (flag & kStagedWithHelperCopy) helper = ticket_path.parent_path().parent_path() / std::string(kHelperCopyName);
    std::error_code ec;
    if (helper.empty() || !fs::is_regular_file(helper, ec)) return fail(text(kCannotStartHelper));
    if (!spawn_detached(helper, {"--apply-update-ticket", ticket_path.string()})) return fail(text(kCannotStartHelper));
    return {};
}

}  // namespace yurn
