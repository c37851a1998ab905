#include "shell/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/atomic_file.hpp"

namespace yurn {
namespace fs = std::filesystem;
namespace {

constexpr const char* settings_name = "settings.json";
constexpr const char* legacy_name = "desktop-study.json";
constexpr const char* unreadable_notice =
    "Saved settings could not be read. Using temporary defaults; existing files will not be overwritten.";
constexpr const char* read_only_refusal =
    "Settings are temporary because the saved file could not be read; existing files are preserved.";
constexpr const char* save_prefix = "Could not save locally: ";
constexpr const char* size_limit_text = "Settings exceed size limit";

Failure<SettingsError> os_failure(int error) {
    return Failure<SettingsError>{SettingsError{error == ENOENT ? SettingsErrorKind::NotFound : SettingsErrorKind::Other,
                                                std::error_code(error, std::generic_category()).message()}};
}

// The file's bytes, at most max_bytes of them when given. Opened without blocking so that a FIFO
// in place of the file reads as empty instead of stalling start-up.
Result<std::string, SettingsError> read_bytes(const fs::path& path, std::optional<std::size_t> max_bytes) {
    int fd = -1;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_failure(errno);

    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes.value_or(SIZE_MAX)));

    char buffer[1 << 16];
    for (;;) {
        std::size_t want = sizeof buffer;
        if (max_bytes) want = std::min(want, *max_bytes - bytes.size());
        if (want == 0) break;
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return os_failure(error);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void clamp_selection(std::uint64_t& selected, std::size_t count) {
    selected = count == 0 ? 0 : std::min<std::uint64_t>(selected, count - 1);
}

// A selection that names no setup (left behind when a setup is removed) must never reach the file.
void clamp_selections(Saved& settings) {
    clamp_selection(settings.selected, settings.presets.size());
    for (auto& [key, profile] : settings.audio_profiles) clamp_selection(profile.selected, profile.presets.size());
}

void report_save_failure(SettingsStore& store, const std::string& text) { store.status_text = save_prefix + text; }

}  // namespace

Result<Saved, SettingsError> read_settings(const fs::path& path) {
    auto bytes = read_bytes(path, settings_size_limit + 1);
    if (!bytes) return Failure<SettingsError>{bytes.error()};
    if (bytes->size() > settings_size_limit)
        return Failure<SettingsError>{SettingsError{SettingsErrorKind::Other, size_limit_text}};
    auto saved = read_json<Saved>(*bytes);
    if (!saved) return Failure<SettingsError>{SettingsError{SettingsErrorKind::InvalidData, "Invalid settings"}};
    return std::move(saved).value();
}

fs::path settings_file_path(const fs::path& data_folder) { return data_folder / settings_name; }

fs::path previous_settings_path(const fs::path& settings_path) {
    fs::path previous = settings_path;
    previous.replace_extension(".json.previous");
    return previous;
}

LoadedSettings load_settings(const fs::path& data_folder, std::string_view startup_notice) {
    auto result = read_settings(settings_file_path(data_folder));
    if (!result && result.error().kind == SettingsErrorKind::NotFound) result = read_settings(data_folder / legacy_name);

    LoadedSettings loaded;
    std::optional<std::string> notice;
    if (result) {
        loaded.settings = std::move(result).value();
        loaded.settings_writable = true;
    } else if (result.error().kind == SettingsErrorKind::NotFound) {
        loaded.settings = default_settings();
        loaded.settings_writable = true;
    } else {
        loaded.settings = default_settings();
        loaded.settings_writable = false;
        notice = unreadable_notice;
    }
    normalize_settings(loaded.settings);
    release_audio_owner(loaded.settings);

    std::string status(startup_notice);
    if (notice) {
        if (!status.empty()) status += ' ';
        status += *notice;
    }
    if (!status.empty()) loaded.status_text = std::move(status);
    return loaded;
}

LoadedSettings load_settings(const DataFolder& folder) { return load_settings(folder.path, folder.startup_notice); }

Saved default_settings() {
    Saved settings;
    settings.os_default = true;
    settings.chats.resize(chat_room_count);
    return settings;
}

void normalize_settings(Saved& settings) {
    clamp_selections(settings);
    if (settings.presets.empty() || is_sample_preset(settings.presets[settings.selected])) settings.os_default = true;
    settings.chats.resize(chat_room_count);
}

void sync_owner_profile(Saved& settings) {
    if (!settings.audio_owner) return;
    settings.audio_profiles[*settings.audio_owner] =
        AudioProfile{settings.presets, settings.selected, settings.os_default};
}

bool release_audio_owner(Saved& settings) {
    if (!settings.audio_owner) return false;
    sync_owner_profile(settings);
    settings.audio_owner.reset();
    settings.presets.clear();
    settings.selected = 0;
    settings.os_default = true;
    normalize_settings(settings);
    return true;
}

std::size_t chat_room_index(std::string_view room) {
    if (room == "Weekend walks") return 1;
    if (room == "Film nights") return 2;
    return 0;
}

void save_settings(SettingsStore& store) {
    if (!store.settings_writable) {
        store.status_text = read_only_refusal;
        return;
    }
    clamp_selections(store.settings);
    sync_owner_profile(store.settings);
    auto bytes = write_json_pretty(store.settings);
    if (!bytes) return report_save_failure(store, bytes.error());
    // A file the next start would refuse must not replace one it can read.
    if (bytes->size() > settings_size_limit) return report_save_failure(store, size_limit_text);

    auto current = read_bytes(store.settings_path, std::nullopt);
    if (current) {
        // Whatever JSON is there is kept as the copy; anything else may be a damaged file the
        // user still wants back, so neither file is touched.
        if (!nlohmann::json::accept(*current)) return report_save_failure(store, "Existing settings are invalid; file preserved");
        if (auto copied = write_file_atomically(previous_settings_path(store.settings_path), *current); !copied)
            return report_save_failure(store, copied.error());
    } else if (current.error().kind != SettingsErrorKind::NotFound) {
        return report_save_failure(store, current.error().text);
    }

    if (auto written = write_file_atomically(store.settings_path, *bytes); !written)
        report_save_failure(store, written.error());
}

void remember_last_yurn(SettingsStore& store, std::string_view service_origin,
                        const std::optional<std::string>& user_id, const std::optional<std::string>& yurn_id) {
    if (!user_id || !yurn_id) return;
    std::string key(service_origin);
    key += '|';
    key += *user_id;
    store.settings.last_yurns[key] = *yurn_id;
    save_settings(store);
}

}  // namespace yurn
