#include "updater/update_ticket.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace yurn {
namespace {

// A ticket is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kMaxTicketBytes = 1 << 20;

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool verify_ed25519(std::string_view key, std::string_view signature, std::string_view message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()), key.size()),
        &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

enum class ReadOutcome { Ok, Missing, Failed };

ReadOutcome read_small_file(const std::filesystem::path& path, std::size_t limit, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return ReadOutcome::Failed;
    }
    out.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            return ReadOutcome::Failed;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadOutcome::Ok;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    std::array<std::uint64_t, 3> parts{};
    std::size_t index = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (index < 3) {
        if (p == end || *p < '0' || *p > '9') return std::nullopt;
        auto [next, ec] = std::from_chars(p, end, parts[index]);
        if (ec != std::errc()) return std::nullopt;
        p = next;
        ++index;
        if (index < 3) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return Version{parts[0], parts[1], parts[2]};
}

Result<Release> verify_release_envelope(const Envelope& envelope, std::string_view public_key_base64) {
    auto payload = base64_decode(envelope.payload);
    if (!payload) return fail("Invalid update metadata");
    auto signature = base64_decode(envelope.signature);
    if (!signature) return fail("Invalid update signature");
    auto key = base64_decode(public_key_base64);
    if (public_key_base64.size() != 44 || !key || key->size() != 32) return fail("Invalid built-in update key");
    if (!verify_ed25519(*key, *signature, *payload)) return fail("Update signature verification failed");

    auto release = read_json<Release>(*payload);
    if (!release) return fail("Invalid update metadata");
    if (!parse_version(release->version) || !is_hex_digest(release->sha256) || release->size == 0)
        return fail("Invalid update metadata");
    return std::move(release).value();
}

Result<VerifiedTicket> load_update_ticket(const std::filesystem::path& ticket_path,
                                          std::string_view public_key_base64) {
    std::string bytes;
    switch (read_small_file(ticket_path, kMaxTicketBytes, bytes)) {
        case ReadOutcome::Missing: return fail("Update ticket is missing");
        case ReadOutcome::Failed: return fail("Invalid update ticket");
        case ReadOutcome::Ok: break;
    }
    auto ticket = read_json<Ticket>(bytes);
    if (!ticket) return fail("Invalid update ticket");

    auto release = verify_release_envelope(ticket->envelope, public_key_base64);
    if (!release) return fail(release.error());
    if (!(*parse_version(release->version) > *parse_version(kClientVersion)))
        return fail("Update is not newer than this client");

    std::error_code ec;
    const auto folder = std::filesystem::absolute(ticket_path, ec).parent_path();
    if (ec || folder.empty() || !std::filesystem::is_directory(folder, ec))
        return fail("Invalid update location");
    const auto canonical_folder = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return fail("Invalid update location");

    // The installer must sit in the ticket's own staging folder, and the client must be named by a
    // full path whose folder is where the installer puts the new version.
    const auto& payload = ticket->payload;
    const auto& executable = ticket->executable;
    if (!payload.is_absolute() || !executable.is_absolute() || !executable.has_filename() ||
        executable.parent_path().empty())
        return fail("Invalid update paths");
    const auto payload_folder = std::filesystem::weakly_canonical(payload.parent_path(), ec);
    if (ec || payload_folder != canonical_folder || !payload.has_filename()) return fail("Invalid update paths");

    if (!std::filesystem::is_regular_file(payload, ec)) return fail("Missing update package");
    return VerifiedTicket{std::move(ticket).value(), std::move(release).value()};
}

Status verify_update_package(const std::filesystem::path& package, const Release& release) {
    std::error_code ec;
    if (!std::filesystem::exists(package, ec) || ec) return fail("Update package is missing");
    const auto size = std::filesystem::file_size(package, ec);
    if (ec) return fail("Could not read package size");
    if (size != release.size) return fail("Update package size mismatch");

    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("Could not verify update");
    Sha256 hash;
    std::uint64_t total = 0;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return fail("Could not verify update");
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    // The file changed under us while it was read.
    if (total != release.size) return fail("Update package size mismatch");
    const auto digest = hash.finish();
    std::string expected = release.sha256;
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (hex_lower(digest) != expected) return fail("Update package checksum mismatch");
    return {};
}

}  // namespace yurn
