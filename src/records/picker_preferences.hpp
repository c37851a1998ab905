#pragma once
// The GIF and meme picker's preferences of one account and their file "media-<digest>.json".

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.hpp"
#include "records/media_records.hpp"
#include "util/result.hpp"

namespace yurn {

// Read from an object with these keys or from an array of the four values in this order.
struct Preferences {
    std::string customer;  // the id the GIF service knows this person by
    std::vector<Reference> favorites;
    std::vector<Reference> recent;
    bool animate = true;

    bool operator==(const Preferences&) const = default;
};
const json::RecordSchema& json_record(const Preferences*);

inline constexpr std::size_t kMaxFavorites = 48;
inline constexpr std::size_t kMaxRecent = 24;
inline constexpr std::size_t kMaxSlugLength = 160;
// A preferences file this long or longer is not parsed.
inline constexpr std::size_t kPickerPreferencesFileLimit = 65536;

// True when YURN_REDUCED_MOTION is present, whatever its value (the empty value included).
bool reduced_motion_requested();

// A fresh customer id (version-4 UUID), empty lists, and animation unless reduced motion is asked for.
Preferences default_picker_preferences();

// 1 to 160 characters, each an ASCII letter, digit, "-" or "_".
bool is_valid_media_slug(std::string_view slug);

// Drops the entries whose slug is not valid, keeping the order of the rest, then keeps the first
// 48 favourites and the first 24 recent entries.
void clean_picker_preferences(Preferences& preferences);

// The picker's scope: the service origin text, "|" and the user id. Signed out, the scope is "".
std::string picker_scope_key(std::string_view service_origin, std::string_view user_id);

// "media-" + the lower-case hex SHA-256 of the scope key's bytes + ".json".
std::string picker_preferences_file_name(std::string_view scope_key);

// The compact form: "customer", "favorites", "recent", "animate", in that order.
std::string write_picker_preferences(const Preferences& preferences);

enum class PickerPreferencesFile {
    Loaded,      // read and valid
    Missing,     // no file: defaults, written by the next save
    Oversize,    // 65,536 bytes or more: defaults, replaced by the next save
    Invalid,     // not a Preferences document: defaults, replaced by the next save
    Unreadable,  // there but not readable: defaults for this run, and the file must not be saved over
};

struct PickerPreferencesLoad {
    std::filesystem::path path;
    Preferences preferences;
    PickerPreferencesFile file = PickerPreferencesFile::Missing;

    // False when the file could not be read: saving would destroy preferences that may still be there.
    bool may_save() const { return file != PickerPreferencesFile::Unreadable; }
};

// Loads the preferences of a scope from `folder`. Whatever was found, the result is cleaned, and
// animation is off when reduced motion is asked for. Nothing is reported to the user.
PickerPreferencesLoad load_picker_preferences(const std::filesystem::path& folder, std::string_view scope_key);

// Writes the preferences whole through a temporary file (0600, in a 0700 folder). What is written
// is cleaned first, so the file never outgrows what the next load accepts.
Status save_picker_preferences(const std::filesystem::path& path, const Preferences& preferences);

}  // namespace yurn
