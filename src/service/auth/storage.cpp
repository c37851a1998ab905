#include "service/auth/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "records/json.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/output.hpp"
#include "util/sha256.hpp"
#include "util/unicode.hpp"

namespace yurn {

namespace {

constexpr std::string_view kServicePrefix = "org.yurn.desktop/";
constexpr std::string_view kSelectionPrefix = "login-account-";

constexpr std::string_view kSelectionUnreadable = "Cannot read saved account selection.";
constexpr std::string_view kSessionInvalid = "Saved session is invalid. Sign in again.";
constexpr std::string_view kCannotEncode = "Cannot encode session.";
constexpr std::string_view kSelectionUnsaved = "Cannot save account selection: this session is memory only.";
constexpr std::string_view kSelectionNotErased = "Could not erase account selection; retry logout.";

enum class FileRead { Read, Missing, Failed };

// The whole file as bytes; a missing file is told apart from every other failure.
FileRead read_whole_file(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
    out.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return FileRead::Failed;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return FileRead::Read;
}

void remove_selection_file(const SessionStore& store) {
    std::error_code ignored;
    std::filesystem::remove(store.selection_path, ignored);
}

}  // namespace

std::string origin_key(std::string_view ascii_origin) {
    const Sha256Digest digest = sha256(ascii_origin);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

SessionStore make_session_store(const std::filesystem::path& data_folder, std::string_view ascii_origin,
                                CredentialStore& secrets) {
    const std::string key = origin_key(ascii_origin);
    SessionStore store;
    store.selection_path = data_folder / (std::string(kSelectionPrefix) + key);
    store.service = std::string(kServicePrefix) + key;
    store.secrets = &secrets;
    return store;
}

std::string credential_target(const SessionStore& store, std::string_view account) {
    std::string target = store.service;
    target += '/';
    target += account;
    return target;
}

Result<std::optional<std::string>> read_credential(const SessionStore& store, std::string_view account) {
    return store.secrets->read(credential_target(store, account));
}

Status write_credential(const SessionStore& store, std::string_view account, const std::string& secret) {
    return store.secrets->write(credential_target(store, account), secret);
}

Status erase_credential(const SessionStore& store, std::string_view account) {
    return store.secrets->erase(credential_target(store, account));
}

Result<std::string> encode_session(const Session& session) {
    auto written = write_json(session);
    if (!written) return fail(std::string(kCannotEncode));
    return std::move(written).value();
}

Result<std::optional<Session>> load_saved_session(const SessionStore& store) {
    std::string account;
    switch (read_whole_file(store.selection_path, account)) {
        case FileRead::Missing: return std::optional<Session>{};
        case FileRead::Failed: return fail(std::string(kSelectionUnreadable));
        case FileRead::Read: break;
    }
    if (!is_valid_utf8(account)) return fail(std::string(kSelectionUnreadable));

    // The content is the account name exactly as written: a stray line end is part of it.
    auto secret = read_credential(store, account);
    if (!secret) return fail(secret.error());
    if (!secret->has_value()) return std::optional<Session>{};

    auto session = read_json<Session>(**secret);
    if (!session) return fail(std::string(kSessionInvalid));
    return std::optional<Session>{std::move(session).value()};
}

Status save_session(const SessionStore& store, const Session& session) {
    auto encoded = encode_session(session);
    if (!encoded) return fail(encoded.error());
    return write_credential(store, session.user.id, *encoded);
}

PersistOutcome persist_session(const SessionStore& store, const Session& session) {
    PersistOutcome outcome;
    if (auto encoded = encode_session(session); !encoded) {
        outcome.notice = encoded.error();
    } else if (auto saved = write_credential(store, session.user.id, *encoded); !saved) {
        // A selection left from an earlier login would point at a credential we could not renew.
        remove_selection_file(store);
        outcome.notice = saved.error();
    } else if (auto selected = write_file_atomically(store.selection_path, session.user.id); !selected) {
        // Without the selection the credential could never be found again; do not leave it behind.
        (void)erase_credential(store, session.user.id);
        outcome.notice = std::string(kSelectionUnsaved);
    } else {
        outcome.stored = true;
    }
    write_stderr(outcome.stored ? "Yurn saved-login persistence: saved securely.\n"
                                : "Yurn saved-login persistence: memory only; secure storage failed.\n");
    return outcome;
}

Status erase_saved_session(const SessionStore& store, std::string_view account) {
    Status erased = erase_credential(store, account);
    std::error_code error;
    std::filesystem::remove(store.selection_path, error);
    if (error && error != std::errc::no_such_file_or_directory) return fail(std::string(kSelectionNotErased));
    return erased;
}

}  // namespace yurn
