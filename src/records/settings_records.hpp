#pragma once
// The records of the settings file: the whole file, the audio setups, the parked setups of an
// account and the entries of the local chat lists. None of them refuses unknown keys, so a file
// written by a newer build still loads (its extra keys are dropped on the next save).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json.hpp"

namespace yurn {

// One named audio setup.
struct Preset {
    std::optional<std::string> input_id;   // device key of the input, as the audio engine names devices
    std::optional<std::string> output_id;  // device key of the output
    std::string name;                      // as the user typed it
    std::string mic;                       // label of the input, shown with the setup
    std::string output;                    // label of the output, shown with the setup
    std::uint64_t icon = 0;                // quick-slot icon; any value is kept

    bool operator==(const Preset&) const = default;
};
const json::RecordSchema& json_record(const Preset*);

// The parked copy of an account's working setups.
struct AudioProfile {
    std::vector<Preset> presets;
    std::uint64_t selected = 0;
    bool os_default = false;

    bool operator==(const AudioProfile&) const = default;
};
const json::RecordSchema& json_record(const AudioProfile*);

// One entry of a local chat list.
struct Chat {
    std::string who;    // "you" for the user's own entries
    std::string body;
    std::string stamp;  // RFC 3339, not checked here

    bool operator==(const Chat&) const = default;
};
const json::RecordSchema& json_record(const Chat*);

// The whole settings file.
struct Saved {
    // Service origin + "|" + user id -> id of the Yurn selected last.
    std::map<std::string, std::string> last_yurns;
    // The working selection is the built-in "OS Default" setup. A missing key reads as false,
    // although a fresh record starts with true.
    bool os_default = false;
    std::vector<Preset> presets;  // the working setups, those of audio_owner when present
    std::uint64_t selected = 0;   // index into presets
    std::vector<std::vector<Chat>> chats;  // one list per local chat room, by position
    std::map<std::string, AudioProfile> audio_profiles;  // account key -> parked setups
    std::optional<std::string> audio_owner;  // account key owning the working setups
    bool legacy_audio_claimed = false;

    bool operator==(const Saved&) const = default;
};
const json::RecordSchema& json_record(const Saved*);

// The three built-in sample setups: no device keys, and name, labels and icon of one of them.
bool is_sample_preset(const Preset& preset);

}  // namespace yurn
