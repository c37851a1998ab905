#include "records/picker_preferences.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "util/atomic_file.hpp"
#include "util/sha256.hpp"
#include "util/uuid.hpp"

namespace yurn {
namespace {

bool is_slug_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void keep_valid(std::vector<Reference>& references, std::size_t limit) {
    std::erase_if(references, [](const Reference& r) { return !is_valid_media_slug(r.slug); });
    if (references.size() > limit) references.resize(limit);
}

enum class ReadOutcome { Read, Missing, Oversize, Unreadable };

// Reads at most `limit` bytes; a file that has that many is oversize. Only regular files are read,
// and the open never waits (a FIFO in the file's place must not hang the interface).
ReadOutcome read_bounded(const std::filesystem::path& path, std::size_t limit, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return ReadOutcome::Unreadable;
    }
    out.assign(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            out.clear();
            return ReadOutcome::Unreadable;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return got >= limit ? ReadOutcome::Oversize : ReadOutcome::Read;
}

}  // namespace

const json::RecordSchema& json_record(const Preferences*) {
    static const json::RecordSchema schema{"Preferences", {
        json::required<&Preferences::customer>("customer"),
        json::required<&Preferences::favorites>("favorites"),
        json::required<&Preferences::recent>("recent"),
        json::required<&Preferences::animate>("animate"),
    }};
    return schema;
}

bool reduced_motion_requested() { return std::getenv("YURN_REDUCED_MOTION") != nullptr; }

Preferences default_picker_preferences() {
    return Preferences{uuid_v4(), {}, {}, !reduced_motion_requested()};
}

bool is_valid_media_slug(std::string_view slug) {
    return !slug.empty() && slug.size() <= kMaxSlugLength && std::all_of(slug.begin(), slug.end(), is_slug_byte);
}

void clean_picker_preferences(Preferences& preferences) {
    keep_valid(preferences.favorites, kMaxFavorites);
    keep_valid(preferences.recent, kMaxRecent);
}

std::string picker_scope_key(std::string_view service_origin, std::string_view user_id) {
    std::string key;
    key.reserve(service_origin.size() + 1 + user_id.size());
    key.append(service_origin).append("|").append(user_id);
    return key;
}

std::string picker_preferences_file_name(std::string_view scope_key) {
    return "media-" + sha256_hex(scope_key) + ".json";
}

std::string write_picker_preferences(const Preferences& preferences) {
    std::string out = "{";
    json::append_string(out, "customer");
    out += ':';
    json::append_string(out, preferences.customer);
    out += ',';
    write_reference_list(out, "favorites", preferences.favorites);
    out += ',';
    write_reference_list(out, "recent", preferences.recent);
    out += ',';
    json::append_string(out, "animate");
    out += preferences.animate ? ":true}" : ":false}";
    return out;
}

PickerPreferencesLoad load_picker_preferences(const std::filesystem::path& folder, std::string_view scope_key) {
    PickerPreferencesLoad load;
    load.path = folder / picker_preferences_file_name(scope_key);

    std::string bytes;
    switch (read_bounded(load.path, kPickerPreferencesFileLimit, bytes)) {
    case ReadOutcome::Missing: load.file = PickerPreferencesFile::Missing; break;
    case ReadOutcome::Oversize: load.file = PickerPreferencesFile::Oversize; break;
    case ReadOutcome::Unreadable: load.file = PickerPreferencesFile::Unreadable; break;
    case ReadOutcome::Read:
        if (auto read = read_json<Preferences>(bytes)) {
            load.preferences = std::move(*read);
            load.file = PickerPreferencesFile::Loaded;
        } else {
            load.file = PickerPreferencesFile::Invalid;
        }
        break;
    }
    if (load.file != PickerPreferencesFile::Loaded) load.preferences = default_picker_preferences();

    clean_picker_preferences(load.preferences);
    if (reduced_motion_requested()) load.preferences.animate = false;
    return load;
}

Status save_picker_preferences(const std::filesystem::path& path, const Preferences& preferences) {
    Preferences cleaned = preferences;
    clean_picker_preferences(cleaned);
    const std::string bytes = write_picker_preferences(cleaned);
    // Only an outsized customer id can get here; a file the next load would discard is not written.
    if (bytes.size() >= kPickerPreferencesFileLimit) return fail("Picker preferences are too large to save");
    return write_file_atomically(path, bytes);
}

}  // namespace yurn
