#pragma once
// "settings.json" in the data folder: read once at start, rewritten whole after every change with
// a copy of what it held before. A file that exists but cannot be read is never overwritten
// during that run: the run works with temporary defaults and refuses every save.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/settings_records.hpp"
#include "shell/data_folder.hpp"
#include "util/result.hpp"

namespace yurn {

enum class SettingsErrorKind { NotFound, InvalidData, Other };

struct SettingsError {
    SettingsErrorKind kind = SettingsErrorKind::Other;
    std::string text;  // the system's message, "Settings exceed size limit" or "Invalid settings"

    bool operator==(const SettingsError&) const = default;
};

// The largest settings file that start-up reads (16 MiB).
inline constexpr std::size_t settings_size_limit = 16 * 1024 * 1024;

// Reads and parses a settings file of at most settings_size_limit bytes.
Result<Saved, SettingsError> read_settings(const std::filesystem::path& path);

// data folder / "settings.json".
std::filesystem::path settings_file_path(const std::filesystem::path& data_folder);

// settings.json -> settings.json.previous: the content before the latest successful save.
std::filesystem::path previous_settings_path(const std::filesystem::path& settings_path);

struct LoadedSettings {
    Saved settings;
    bool settings_writable = false;
    // The data folder's start-up notice and the settings notice, joined by one space.
    std::optional<std::string> status_text;
};

// The start-up read: "settings.json", else the legacy "desktop-study.json" when the former does
// not exist; normalised, with the working setups parked in their owner's profile.
LoadedSettings load_settings(const std::filesystem::path& data_folder, std::string_view startup_notice);
LoadedSettings load_settings(const DataFolder& folder);

// The local chat rooms the settings always hold, "Friday people" first.
inline constexpr std::size_t chat_room_count = 3;

// presets empty, selected 0, os_default true, three empty chat lists, nothing else.
Saved default_settings();

// Clamps `selected` into the setups (0 when there are none, also in every parked profile),
// follows the system devices when there is no setup or a sample one is chosen, and keeps
// exactly three chat lists.
void normalize_settings(Saved& settings);

// Copies the working setups into the profile of audio_owner, if there is one.
void sync_owner_profile(Saved& settings);

// Parks the working setups in the owner's profile and forgets the owner; true when there was one.
bool release_audio_owner(Saved& settings);

// "Weekend walks" 1, "Film nights" 2, any other room 0.
std::size_t chat_room_index(std::string_view room);

// What the application state keeps for the settings file.
struct SettingsStore {
    std::filesystem::path settings_path;
    Saved settings;
    bool settings_writable = false;  // decided at start-up, never changed during the run
    std::string status_text;         // save failures land here; left alone by a successful save
};

// Writes store.settings to store.settings_path, copying the old content to the ".previous" file
// first; reports only through store.status_text.
void save_settings(SettingsStore& store);

// Records the selected Yurn under service_origin + "|" + user_id and saves; does nothing
// without a signed-in user or a selected Yurn.
void remember_last_yurn(SettingsStore& store, std::string_view service_origin,
                        const std::optional<std::string>& user_id, const std::optional<std::string>& yurn_id);

}  // namespace yurn
