#pragma once
// The saved login: the session record in the credential store, filed per service origin and user
// id, and a small plain file in the data folder naming the account of the saved login (no secret).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"
#include "records/account_records.hpp"
#include "util/result.hpp"

namespace yurn {

// 43 characters: SHA-256 of the origin's ASCII serialization ("https://host" or "https://host:port"
// with a non-default port, no trailing "/") in unpadded base64url.
std::string origin_key(std::string_view ascii_origin);

// Where one origin's saved login lives. Built once per API worker; the store must outlive it.
struct SessionStore {
    std::filesystem::path selection_path;  // data folder / ("login-account-" + origin key)
    std::string service;                   // "org.yurn.desktop/" + origin key
    CredentialStore* secrets = nullptr;
};

SessionStore make_session_store(const std::filesystem::path& data_folder, std::string_view ascii_origin,
                                CredentialStore& secrets);

// The credential-store target of one account under the store's service name: service + "/" + account.
// The service name has a fixed length, so the pair is recoverable whatever the account holds.
std::string credential_target(const SessionStore& store, std::string_view account);

// The three operations keyed by account name; each failure is the store's own sentence.
Result<std::optional<std::string>> read_credential(const SessionStore& store, std::string_view account);
Status write_credential(const SessionStore& store, std::string_view account, const std::string& secret);
Status erase_credential(const SessionStore& store, std::string_view account);

// The session as compact JSON; failure is reported by callers as "Cannot encode session.".
Result<std::string> encode_session(const Session& session);

// The saved session of the account named by the selection file; nullopt when nothing is saved.
Result<std::optional<Session>> load_saved_session(const SessionStore& store);

// Writes the session under its user id. Leaves the selection file alone.
Status save_session(const SessionStore& store, const Session& session);

struct PersistOutcome {
    bool stored = false;
    std::string notice;  // empty when stored
};
// Saves a session fresh from a sign-in and selects its account; writes one standard-error line.
PersistOutcome persist_session(const SessionStore& store, const Session& session);

// Erases the credential of `account` and removes the selection file, whatever account it names.
Status erase_saved_session(const SessionStore& store, std::string_view account);

}  // namespace yurn
