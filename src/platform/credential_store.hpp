#pragma once
// Secrets kept in the operating system's credential store, addressed by a target name.
// There is deliberately no plaintext fallback: when the store cannot be reached, the call fails.

#include "util/result.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yurn {

// The one sentence each operation fails with; the platform's own error never reaches the user.
inline constexpr std::string_view kCredentialReadFailure =
    "OS credential store unavailable or locked. Unlock and retry, or sign in for a memory-only session.";
inline constexpr std::string_view kCredentialWriteFailure =
    "Secure storage unavailable or locked: this session is memory only.";
inline constexpr std::string_view kCredentialEraseFailure =
    "Could not erase OS credential. Unlock the credential store and retry logout.";

class CredentialStore {
public:
    virtual ~CredentialStore();

    // A missing entry is no failure: it reads as nullopt.
    virtual Result<std::optional<std::string>> read(const std::string& target) = 0;
    virtual Status write(const std::string& target, const std::string& secret) = 0;
    // Erasing a missing entry succeeds.
    virtual Status erase(const std::string& target) = 0;
};

// In-memory store for unit tests. An operation told to fail gives its sentence above and leaves
// the entries untouched, as a locked keyring would.
class MemoryCredentialStore : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const std::string& target) override;
    Status write(const std::string& target, const std::string& secret) override;
    Status erase(const std::string& target) override;

    void set_locked(bool locked) { fail_read = fail_write = fail_erase = locked; }

    bool fail_read = false;
    bool fail_write = false;
    bool fail_erase = false;

    std::map<std::string, std::string> entries;
};

// The desktop's Secret Service (libsecret): schema "org.yurn.desktop", attribute "target",
// default collection.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace yurn
