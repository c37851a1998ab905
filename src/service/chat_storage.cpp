#include "service/chat_storage.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace fs = std::filesystem;
namespace {

enum class FileRead { Read, Missing, Failed };

FileRead read_whole_file(const fs::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing folder on the way means the file does not exist either.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Failed;
    out.clear();
    char buffer[65536];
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

// Moves an unreadable file aside without replacing an earlier copy. False only when the file is
// still in place for another reason, so the save must not overwrite it yet.
bool move_unreadable_aside(const fs::path& path) {
    fs::path kept = path;
    kept += ".unreadable";
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // File systems without the no-replace rename: a hard link cannot replace either.
        if (::link(path.c_str(), kept.c_str()) == 0) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    // An earlier copy is kept as it is; a file already gone needs nothing.
    return errno == EEXIST || errno == ENOENT;
}

// The atomic writer names the failing step in its own words; the chat storage has one text per step.
std::string save_failure_text(const std::string& error) {
    const auto starts = [&](std::string_view prefix) { return error.rfind(prefix, 0) == 0; };
    if (starts("Could not create folder") || starts("Invalid settings path")) {
        return std::string(kCannotCreateChatStorage);
    }
    if (starts("Could not write")) return std::string(kCannotWriteChatStorage);
    if (starts("Could not flush")) return std::string(kCannotFlushChatStorage);
    if (starts("Could not replace")) return std::string(kCannotReplaceChatStorage);
    return std::string(kCannotSaveChatStorage);
}

Room& room_of(ChatStorage& storage, std::string_view yurn_id) {
    return storage.cache.rooms[std::string(yurn_id)];
}

}  // namespace

std::string account_storage_key(std::string_view ascii_origin, std::string_view user_id) {
    std::string text(ascii_origin);
    text += ':';
    text += user_id;
    const Sha256Digest digest = sha256(text);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

fs::path chat_storage_path(const fs::path& data_folder, std::string_view ascii_origin, std::string_view user_id) {
    return data_folder / "accounts" / account_storage_key(ascii_origin, user_id) / "chat.json";
}

ChatStorage load_chat_storage(const fs::path& data_folder, std::string_view ascii_origin, std::string_view user_id) {
    return load_chat_storage_at(chat_storage_path(data_folder, ascii_origin, user_id), std::string(user_id));
}

ChatStorage load_chat_storage_at(fs::path path, std::string user_id) {
    ChatStorage storage;
    storage.path = std::move(path);
    storage.user_id = std::move(user_id);
    std::string bytes;
    switch (read_whole_file(storage.path, bytes)) {
        case FileRead::Missing:
            break;
        case FileRead::Failed:
            storage.unreadable_kept = true;
            break;
        case FileRead::Read: {
            Result<Cache, JsonError> cache = read_chat_cache(bytes);
            if (cache) {
                storage.cache = std::move(cache).value();
                storage.stored = std::move(bytes);
            } else {
                storage.unreadable_kept = true;
            }
            break;
        }
    }
    return storage;
}

Status save_chat_storage(ChatStorage& storage) { return detail::save_chat_storage(storage, detail::system_write_steps()); }

Status detail::save_chat_storage(ChatStorage& storage, const AtomicWriteSteps& steps) {
    if (storage.unreadable_kept) {
        if (!move_unreadable_aside(storage.path)) return fail(std::string(kCannotReplaceChatStorage));
        storage.unreadable_kept = false;
    }
    write_chat_cache(storage.cache, storage.encoded);
    // Many passes set `changed` for what the file does not hold (status, screen, names), and
    // rewriting and flushing a megabyte that is already on the disk is most of such a pass.
    if (storage.encoded == storage.stored) return {};
    Status written = detail::write_file_atomically(storage.path, storage.encoded, steps);
    if (!written) {
        storage.stored.clear();  // a failed step may have left either content in place
        return fail(save_failure_text(written.error()));
    }
    storage.stored.swap(storage.encoded);
    return {};
}

void insert_chat_message(ChatStorage& storage, std::string_view yurn_id, Message message) {
    std::vector<Pending>& outbox = storage.cache.outbox;
    if (!outbox.empty() && message.user_id == storage.user_id && message.client_message_id) {
        const std::string& echo = *message.client_message_id;
        std::erase_if(outbox, [&](const Pending& entry) { return entry.yurn == yurn_id && entry.id == echo; });
    }
    storage.changed = true;
    std::vector<Message>& messages = room_of(storage, yurn_id).messages;
    const auto at = std::lower_bound(messages.begin(), messages.end(), message.id,
                                     [](const Message& stored, std::uint64_t id) { return stored.id < id; });
    if (at != messages.end() && at->id == message.id) return;
    messages.insert(at, std::move(message));
}

void advance_chat_cursor(ChatStorage& storage, std::string_view yurn_id, std::uint64_t id) {
    Room& room = room_of(storage, yurn_id);
    room.cursor = std::max(room.cursor, id);
}

Status queue_chat_message(ChatStorage& storage, std::string_view yurn_id, std::string_view body,
                          std::string_view client_message_id) {
    std::string trimmed = trim_unicode_whitespace(body);
    if (trimmed.empty() || utf16_length(body) > kMessageBodyLimit) return fail(std::string(kMessageLengthInvalid));
    std::vector<Pending>& outbox = storage.cache.outbox;
    if (outbox.size() >= kOutboxLimit) return fail(std::string(kOutboxFull));
    outbox.push_back(Pending{std::string(client_message_id), std::string(yurn_id), std::move(trimmed), std::nullopt});
    Status saved = save_chat_storage(storage);
    if (!saved) {
        outbox.pop_back();
        return saved;
    }
    storage.changed = true;
    return {};
}

void retry_outbox(ChatStorage& storage) {
    for (Pending& entry : storage.cache.outbox) entry.error.reset();
    storage.changed = true;
}

Status discard_outbox_entry(ChatStorage& storage, std::string_view id) {
    std::vector<Pending> before = storage.cache.outbox;
    std::erase_if(storage.cache.outbox, [&](const Pending& entry) { return entry.id == id; });
    Status saved = save_chat_storage(storage);
    if (!saved) {
        storage.cache.outbox = std::move(before);
        return saved;
    }
    storage.changed = true;
    return {};
}

const Pending* next_outbox_entry(const ChatStorage& storage) {
    for (const Pending& entry : storage.cache.outbox) {
        if (!entry.error) return &entry;
    }
    return nullptr;
}

SendOutcome apply_send_answer(ChatStorage& storage, const Pending& sent, int http_status, std::string_view body) {
    std::vector<Pending>& outbox = storage.cache.outbox;
    switch (http_status) {
        case 200:
        case 201: {
            Result<Message, JsonError> message = read_chat_message(body);
            if (!message) return SendOutcome::Transient;
            // The service took it: whatever the echo says, posting it again would duplicate it.
            std::erase_if(outbox, [&](const Pending& entry) { return entry.yurn == sent.yurn && entry.id == sent.id; });
            insert_chat_message(storage, sent.yurn, std::move(message).value());
            return save_chat_storage(storage) ? SendOutcome::Sent : SendOutcome::Transient;
        }
        case 400:
        case 403:
        case 404:
        case 409: {
            const auto entry = std::find_if(outbox.begin(), outbox.end(),
                                            [&](const Pending& queued) { return queued.id == sent.id; });
            if (entry != outbox.end()) entry->error = std::string(kMessageRejected);
            storage.changed = true;
            return save_chat_storage(storage) ? SendOutcome::Rejected : SendOutcome::Transient;
        }
        case 401:
            return SendOutcome::Unauthorized;
        default:
            return SendOutcome::Transient;
    }
}

}  // namespace yurn
