#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "shell/settings_file.hpp"
#include "support/temp_dir.hpp"

namespace yurn {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

const std::string unreadable_notice =
    "Saved settings could not be read. Using temporary defaults; existing files will not be overwritten.";
const std::string read_only_refusal =
    "Settings are temporary because the saved file could not be read; existing files are preserved.";
const std::string kept_invalid = "Could not save locally: Existing settings are invalid; file preserved";

constexpr const char* settings_name = "settings.json";
constexpr const char* previous_name = "settings.json.previous";
constexpr const char* legacy_name = "desktop-study.json";

std::string pretty(const Saved& s) {
    auto out = write_json_pretty(s);
    EXPECT_TRUE(out.ok());
    return out.ok() ? *out : std::string();
}

Preset custom(const std::string& id, std::uint64_t icon = 1) {
    return Preset{"in-" + id, "out-" + id, "Setup " + id, "Mic " + id, "Out " + id, icon};
}

const Preset desk{std::nullopt, std::nullopt, "Desk", "Table microphone", "Headphones", 0};

// A file as the program writes it, unchanged by the normalisation at start-up.
Saved sample() {
    Saved s;
    s.last_yurns = {{"https://yurn.example|u-1", "y-1"}};
    s.presets = {custom("a"), custom("b", 2)};
    s.selected = 1;
    s.chats = {{Chat{"you", "Gr\u00fc\u00dfe aus K\u00f6ln \U0001F44B", "2024-05-01T10:00:00Z"}},
               {},
               {Chat{"\u5c0f\u660e", "\u4f60\u597d", "2024-05-02T11:30:00+08:00"}}};
    s.audio_profiles = {{"acct-b", AudioProfile{{custom("c")}, 0, true}}};
    s.legacy_audio_claimed = true;
    return s;
}

// What stands at a name in the data folder.
struct Entry {
    enum class Type { File, Folder, Fifo };
    Type type = Type::File;
    std::string bytes;

    bool operator==(const Entry&) const = default;
};
Entry file(std::string bytes) { return Entry{Entry::Type::File, std::move(bytes)}; }
const Entry folder{Entry::Type::Folder, {}};
const Entry fifo{Entry::Type::Fifo, {}};

void put(const fs::path& at, const std::optional<Entry>& entry) {
    std::error_code ec;
    fs::remove_all(at, ec);
    if (!entry) return;
    switch (entry->type) {
    case Entry::Type::File: test::write_file(at, entry->bytes); break;
    case Entry::Type::Folder: fs::create_directories(at); break;
    case Entry::Type::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
    }
}

std::optional<Entry> look(const fs::path& at) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return folder;
    if (S_ISFIFO(info.st_mode)) return fifo;
    return file(test::read_file(at));
}

unsigned mode_of(const fs::path& at) {
    struct stat info {};
    EXPECT_EQ(::stat(at.c_str(), &info), 0) << at;
    return info.st_mode & 07777;
}

// What a name holds after the saves, against the moment just before the last save.
enum class After {
    Same,     // as it was
    Absent,   // does not exist
    Written,  // the settings in memory, as the writer gives them
    Prior,    // what "settings.json" held
};

struct Case {
    const char* name;
    std::map<std::string, Entry> at_start;  // nothing: the data folder does not exist either
    bool writable;                          // a read-only run also has the notice
    Saved loaded;
    std::map<std::string, std::optional<Entry>> while_running = {};  // nullopt deletes
    int saves = 1;
    std::string status = {};  // status_text after the saves
    bool status_is_prefix = false;
    After settings = After::Written;
    After previous = After::Absent;
    After legacy = After::Same;
};

TEST(SettingsFile, Rules) {
    const std::string sample_text = pretty(sample());
    const std::string exactly_limit = sample_text + std::string(settings_size_limit - sample_text.size(), ' ');
    const std::string over_limit = exactly_limit + ' ';

    Saved beyond = sample();
    beyond.selected = 9;
    beyond.chats.push_back({Chat{"you", "fourth room", "s"}});
    Saved beyond_loaded = sample();

    Saved none;
    none.selected = 3;
    none.chats = {{Chat{"you", "only room", "s"}}};
    Saved none_loaded = default_settings();
    none_loaded.chats[0] = none.chats[0];

    Saved sample_chosen = sample();
    sample_chosen.presets = {custom("a"), desk};
    sample_chosen.selected = 1;
    Saved sample_chosen_loaded = sample_chosen;
    sample_chosen_loaded.os_default = true;

    Saved owned = sample();
    owned.audio_owner = "acct-a";
    owned.audio_profiles = {{"acct-a", AudioProfile{{custom("old")}, 0, true}}, {"acct-b", AudioProfile{{}, 0, false}}};
    Saved owned_loaded = default_settings();
    owned_loaded.last_yurns = owned.last_yurns;
    owned_loaded.chats = owned.chats;
    owned_loaded.legacy_audio_claimed = true;
    owned_loaded.audio_profiles = {{"acct-a", AudioProfile{owned.presets, 1, false}}, {"acct-b", AudioProfile{{}, 0, false}}};

    Saved parked_beyond = sample();
    parked_beyond.audio_profiles = {{"acct-b", AudioProfile{{custom("c")}, 5, false}}, {"acct-c", AudioProfile{{}, 2, true}}};
    Saved parked_beyond_loaded = parked_beyond;
    parked_beyond_loaded.audio_profiles = {{"acct-b", AudioProfile{{custom("c")}, 0, false}},
                                           {"acct-c", AudioProfile{{}, 0, true}}};

    const Saved defaults = default_settings();
    const std::string is_a_directory = std::error_code(EISDIR, std::generic_category()).message();

    const Case cases[] = {
        {.name = "neither file: defaults, the first save creates the folder and the file",
         .at_start = {}, .writable = true, .loaded = defaults, .legacy = After::Absent},
        {.name = "only a valid legacy file: used, first save makes settings.json without a copy",
         .at_start = {{legacy_name, file(sample_text)}}, .writable = true, .loaded = sample()},
        {.name = "only an invalid legacy file: read-only although settings.json does not exist",
         .at_start = {{legacy_name, file("{\"presets\":[]")}}, .writable = false, .loaded = defaults,
         .status = read_only_refusal, .settings = After::Same, .previous = After::Same},
        {.name = "invalid settings.json beside a valid legacy file: the legacy file is not read",
         .at_start = {{settings_name, file(R"({"presets":[],"selected":0})")}, {legacy_name, file(sample_text)}},
         .writable = false, .loaded = defaults, .status = read_only_refusal, .settings = After::Same,
         .previous = After::Same},
        // Root reads any file whatever its mode bits; a folder in its place fails the read for everyone.
        {.name = "a folder in place of settings.json",
         .at_start = {{settings_name, folder}, {legacy_name, file(sample_text)}}, .writable = false, .loaded = defaults,
         .status = read_only_refusal, .settings = After::Same, .previous = After::Same},
        {.name = "a FIFO in place of settings.json reads as empty instead of blocking",
         .at_start = {{settings_name, fifo}}, .writable = false, .loaded = defaults, .status = read_only_refusal,
         .settings = After::Same, .previous = After::Same},
        {.name = "exactly 16 MiB loads", .at_start = {{settings_name, file(exactly_limit)}}, .writable = true,
         .loaded = sample(), .previous = After::Prior},
        {.name = "16 MiB and one byte is refused", .at_start = {{settings_name, file(over_limit)}}, .writable = false,
         .loaded = defaults, .status = read_only_refusal, .settings = After::Same, .previous = After::Same},
        {.name = "empty file", .at_start = {{settings_name, file("")}}, .writable = false, .loaded = defaults,
         .status = read_only_refusal, .settings = After::Same, .previous = After::Same},
        {.name = "whitespace-only file", .at_start = {{settings_name, file(" \r\n\t ")}}, .writable = false,
         .loaded = defaults, .status = read_only_refusal, .settings = After::Same, .previous = After::Same},
        {.name = "selection beyond the setups clamped, a fourth chat list dropped",
         .at_start = {{settings_name, file(pretty(beyond))}}, .writable = true, .loaded = beyond_loaded,
         .previous = After::Prior},
        {.name = "no setups: selection 0, system devices, chat lists filled up to three",
         .at_start = {{settings_name, file(pretty(none))}}, .writable = true, .loaded = none_loaded,
         .previous = After::Prior},
        {.name = "a sample setup chosen follows the system devices",
         .at_start = {{settings_name, file(pretty(sample_chosen))}}, .writable = true, .loaded = sample_chosen_loaded,
         .previous = After::Prior},
        {.name = "parked selections beyond their setups clamped",
         .at_start = {{settings_name, file(pretty(parked_beyond))}}, .writable = true, .loaded = parked_beyond_loaded,
         .previous = After::Prior},
        {.name = "the owner's setups are parked in its profile at start-up",
         .at_start = {{settings_name, file(pretty(owned))}}, .writable = true, .loaded = owned_loaded,
         .previous = After::Prior},
        {.name = "two saves in a row: the copy holds what the first wrote",
         .at_start = {{settings_name, file(sample_text)}}, .writable = true, .loaded = sample(), .saves = 2,
         .previous = After::Prior},
        {.name = "replaced by a JSON array while running: copied, then overwritten",
         .at_start = {{settings_name, file(sample_text)}}, .writable = true, .loaded = sample(),
         .while_running = {{settings_name, file("[]")}}, .previous = After::Prior},
        {.name = "replaced by a bare null while running: any JSON value is copied",
         .at_start = {{settings_name, file(sample_text)}}, .writable = true, .loaded = sample(),
         .while_running = {{settings_name, file(" null\n")}}, .previous = After::Prior},
        {.name = "deleted while running: written again, the old copy left alone",
         .at_start = {{settings_name, file(sample_text)}, {previous_name, file("older")}}, .writable = true,
         .loaded = sample(), .while_running = {{settings_name, std::nullopt}}, .previous = After::Same},
        {.name = "invalid at save time: both files preserved",
         .at_start = {{settings_name, file(sample_text)}, {previous_name, file("older")}}, .writable = true,
         .loaded = sample(), .while_running = {{settings_name, file(R"({"presets":)")}}, .status = kept_invalid,
         .settings = After::Same, .previous = After::Same},
        {.name = "emptied at save time", .at_start = {{settings_name, file(sample_text)}}, .writable = true,
         .loaded = sample(), .while_running = {{settings_name, file("")}}, .status = kept_invalid,
         .settings = After::Same, .previous = After::Same},
        {.name = "only whitespace at save time", .at_start = {{settings_name, file(sample_text)}}, .writable = true,
         .loaded = sample(), .while_running = {{settings_name, file("  \n")}}, .status = kept_invalid,
         .settings = After::Same, .previous = After::Same},
        {.name = "trailing bytes at save time", .at_start = {{settings_name, file(sample_text)}}, .writable = true,
         .loaded = sample(), .while_running = {{settings_name, file("[] []")}}, .status = kept_invalid,
         .settings = After::Same, .previous = After::Same},
        {.name = "unreadable at save time: the system's message", .at_start = {{settings_name, file(sample_text)}},
         .writable = true, .loaded = sample(), .while_running = {{settings_name, folder}},
         .status = "Could not save locally: " + is_a_directory, .settings = After::Same, .previous = After::Same},
        {.name = "the copy cannot be written: settings.json is not written either",
         .at_start = {{settings_name, file(sample_text)}, {previous_name, folder}}, .writable = true, .loaded = sample(),
         .status = "Could not save locally: ", .status_is_prefix = true, .settings = After::Same,
         .previous = After::Same},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir = tmp / "data";
        if (!c.at_start.empty()) fs::create_directory(dir);
        for (const auto& [name, entry] : c.at_start) put(dir / name, entry);

        LoadedSettings loaded = load_settings(dir, "");
        EXPECT_EQ(loaded.settings_writable, c.writable);
        EXPECT_EQ(loaded.status_text, c.writable ? std::nullopt : std::optional(unreadable_notice));
        EXPECT_EQ(loaded.settings, c.loaded);

        SettingsStore store{settings_file_path(dir), loaded.settings, loaded.settings_writable, ""};
        for (const auto& [name, entry] : c.while_running) put(dir / name, entry);
        std::map<std::string, std::optional<Entry>> before;
        for (int i = 1; i <= c.saves; ++i) {
            for (const char* name : {settings_name, previous_name, legacy_name}) before[name] = look(dir / name);
            store.settings.chats[0].push_back(Chat{"you", "save " + std::to_string(i), "2024-06-01T00:00:00Z"});
            save_settings(store);
        }

        if (c.status_is_prefix) {
            EXPECT_EQ(store.status_text.rfind(c.status, 0), 0u) << store.status_text;
            EXPECT_GT(store.status_text.size(), c.status.size());
        } else {
            EXPECT_EQ(store.status_text, c.status);
        }

        const std::pair<const char*, After> expectations[] = {
            {settings_name, c.settings}, {previous_name, c.previous}, {legacy_name, c.legacy}};
        for (const auto& [name, after] : expectations) {
            SCOPED_TRACE(name);
            const std::optional<Entry> now = look(dir / name);
            switch (after) {
            case After::Same: EXPECT_TRUE(now == before[name]); break;
            case After::Absent: EXPECT_FALSE(now); break;
            case After::Written:
                EXPECT_TRUE(now == file(pretty(store.settings)));
                EXPECT_EQ(mode_of(dir / name), 0600u);
                break;
            case After::Prior:
                ASSERT_TRUE(before[settings_name]);
                EXPECT_TRUE(now == before[settings_name]);
                EXPECT_EQ(mode_of(dir / name), 0600u);
                break;
            }
        }
        if (c.at_start.empty()) {
            EXPECT_EQ(mode_of(dir), 0700u);
        }

        // A successful save is what the next start reads, from settings.json and not the legacy file.
        if (c.writable && c.status.empty()) {
            LoadedSettings again = load_settings(dir, "");
            EXPECT_TRUE(again.settings_writable);
            EXPECT_EQ(again.settings, store.settings);
        }
    }
}

TEST(SettingsFile, ReadErrorsCarryTheirKind) {
    TempDir tmp;
    test::write_file(tmp / "big.json", std::string(settings_size_limit + 1, ' '));
    test::write_file(tmp / "bad.json", R"({"presets":[],"selected":"0","chats":[]})");
    fs::create_directory(tmp / "folder.json");
    const struct {
        const char* name;
        SettingsError error;
    } cases[] = {
        {"missing.json", {SettingsErrorKind::NotFound, std::error_code(ENOENT, std::generic_category()).message()}},
        {"folder.json", {SettingsErrorKind::Other, std::error_code(EISDIR, std::generic_category()).message()}},
        {"big.json", {SettingsErrorKind::Other, "Settings exceed size limit"}},
        {"bad.json", {SettingsErrorKind::InvalidData, "Invalid settings"}},
    };
    for (const auto& c : cases) {
        auto read = read_settings(tmp / c.name);
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error(), c.error) << c.name << ": " << read.error().text;
    }
}

TEST(SettingsFile, StartupNoticesAreJoinedByOneSpace) {
    TempDir tmp;
    const fs::path good = tmp / "good";
    const fs::path bad = tmp / "bad";
    fs::create_directories(good);
    fs::create_directories(bad);
    test::write_file(good / settings_name, pretty(sample()));
    test::write_file(bad / settings_name, "{");
    const std::string moved = "Could not migrate local data; continuing with the original data folder.";

    EXPECT_EQ(load_settings(good, "").status_text, std::nullopt);
    EXPECT_EQ(load_settings(good, moved).status_text, moved);
    EXPECT_EQ(load_settings(bad, "").status_text, unreadable_notice);
    EXPECT_EQ(load_settings(bad, moved).status_text, moved + " " + unreadable_notice);
    EXPECT_EQ(load_settings(DataFolder{bad, moved}).status_text, moved + " " + unreadable_notice);
}

TEST(SettingsFile, DefaultsAreTheFourteenLines) {
    EXPECT_EQ(pretty(default_settings()), R"({
  "last_yurns": {},
  "os_default": true,
  "presets": [],
  "selected": 0,
  "chats": [
    [],
    [],
    []
  ],
  "audio_profiles": {},
  "audio_owner": null,
  "legacy_audio_claimed": false
})");
}

TEST(SettingsFile, PathsOfTheFileAndItsCopy) {
    EXPECT_EQ(settings_file_path("/data/yurn"), fs::path("/data/yurn/settings.json"));
    EXPECT_EQ(previous_settings_path("/data/yurn/settings.json"), fs::path("/data/yurn/settings.json.previous"));
}

// A damaged file must never load as something else: cut at every byte, it either reads whole or
// makes a read-only run whose saves leave it alone.
TEST(SettingsFile, TruncatedAtEveryByteIsRefusedNotMisread) {
    Saved full = sample();
    full.presets = {custom("a"), desk, custom("\u00e9\u00e8", 2), custom("\U0001F3A7", 7)};
    full.selected = 2;
    full.audio_owner = "acct-\u00fc";
    full.audio_profiles["acct-z"] = AudioProfile{{desk}, 0, false};
    full.chats[1] = {Chat{"you", "\"quoted\"\n\ttabbed \\ \u00a7", "2024-05-03T08:00:00Z"}};
    const std::string text = pretty(full);

    TempDir tmp;
    const fs::path path = settings_file_path(tmp.path());
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const std::string bytes = text.substr(0, cut);
        test::write_file(path, bytes);
        auto read = read_settings(path);
        LoadedSettings loaded = load_settings(tmp.path(), "");
        if (cut == text.size()) {
            ASSERT_TRUE(read.ok()) << read.error().text;
            EXPECT_EQ(*read, full);
            EXPECT_TRUE(loaded.settings_writable);
            EXPECT_EQ(loaded.settings.audio_profiles.at("acct-\u00fc"), (AudioProfile{full.presets, 2, false}));
            continue;
        }
        ASSERT_FALSE(read.ok()) << "cut at " << cut;
        ASSERT_FALSE(loaded.settings_writable) << "cut at " << cut;
        ASSERT_EQ(loaded.settings, default_settings()) << "cut at " << cut;
        SettingsStore store{path, loaded.settings, false, ""};
        save_settings(store);
        ASSERT_EQ(store.status_text, read_only_refusal);
        ASSERT_EQ(test::read_file(path), bytes) << "cut at " << cut;
    }
    EXPECT_FALSE(fs::exists(previous_settings_path(path)));
}

TEST(SettingsFile, SaveNeverWritesASelectionOutsideTheSetups) {
    TempDir tmp;
    SettingsStore store{settings_file_path(tmp.path()), sample(), true, ""};
    store.settings.selected = 4;  // the chosen setup was just removed
    store.settings.audio_owner = "acct-a";
    store.settings.audio_profiles["acct-c"] = AudioProfile{{}, 3, true};
    save_settings(store);
    ASSERT_EQ(store.status_text, "");

    auto read = read_settings(store.settings_path);
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(read->selected, 1u);
    EXPECT_EQ(read->audio_profiles.at("acct-a").selected, 1u);
    EXPECT_EQ(read->audio_profiles.at("acct-c").selected, 0u);
    EXPECT_EQ(store.settings, *read);
}

TEST(SettingsFile, OwnerProfileSyncAndRelease) {
    Saved s = sample();
    Saved unchanged = s;
    sync_owner_profile(s);
    EXPECT_EQ(s, unchanged);
    EXPECT_FALSE(release_audio_owner(s));
    EXPECT_EQ(s, unchanged);

    s.audio_owner = "acct-b";  // has a profile already: replaced
    s.os_default = false;
    sync_owner_profile(s);
    EXPECT_EQ(s.audio_profiles.at("acct-b"), (AudioProfile{sample().presets, 1, false}));
    EXPECT_EQ(s.audio_owner, "acct-b");

    s.presets.push_back(desk);
    s.selected = 2;
    EXPECT_TRUE(release_audio_owner(s));
    EXPECT_EQ(s.audio_profiles.at("acct-b").presets.size(), 3u);
    EXPECT_EQ(s.audio_profiles.at("acct-b").selected, 2u);
    EXPECT_FALSE(s.audio_owner);
    EXPECT_TRUE(s.presets.empty());
    EXPECT_EQ(s.selected, 0u);
    EXPECT_TRUE(s.os_default);
    EXPECT_EQ(s.chats.size(), 3u);
}

TEST(SettingsFile, RememberLastYurn) {
    TempDir tmp;
    const std::string origin = "https://yurn.example";
    SettingsStore store{settings_file_path(tmp.path()), default_settings(), true, ""};

    remember_last_yurn(store, origin, std::nullopt, "y-1");
    remember_last_yurn(store, origin, "u-1", std::nullopt);
    EXPECT_TRUE(store.settings.last_yurns.empty());
    EXPECT_FALSE(fs::exists(store.settings_path));

    remember_last_yurn(store, origin, "u-1", "y-1");
    remember_last_yurn(store, origin, "u-1", "y-2");
    remember_last_yurn(store, "http://localhost:8080", "u-1", "y-3");
    const std::map<std::string, std::string> expected{{"https://yurn.example|u-1", "y-2"},
                                                      {"http://localhost:8080|u-1", "y-3"}};
    EXPECT_EQ(store.settings.last_yurns, expected);
    auto read = read_settings(store.settings_path);
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(read->last_yurns, expected);

    // The same value again still saves.
    fs::remove(store.settings_path);
    remember_last_yurn(store, origin, "u-1", "y-2");
    EXPECT_TRUE(fs::exists(store.settings_path));

    SettingsStore read_only{settings_file_path(tmp / "other"), default_settings(), false, ""};
    remember_last_yurn(read_only, origin, "u-1", "y-1");
    EXPECT_EQ(read_only.status_text, read_only_refusal);
    EXPECT_FALSE(fs::exists(tmp / "other"));
}

// The next start must be able to read whatever a save writes.
TEST(SettingsFile, SaveLargerThanTheReaderAcceptsIsRefused) {
    TempDir tmp;
    const fs::path dir = tmp / "data";
    SettingsStore store{settings_file_path(dir), default_settings(), true, ""};
    save_settings(store);
    ASSERT_EQ(store.status_text, "");
    const std::optional<Entry> small = look(store.settings_path);

    store.settings.chats[2] = {Chat{"you", "", "2024-06-01T00:00:00Z"}};
    const std::size_t frame = pretty(store.settings).size();
    store.settings.chats[2][0].body.assign(settings_size_limit + 1 - frame, 'x');
    ASSERT_EQ(pretty(store.settings).size(), settings_size_limit + 1);
    save_settings(store);
    EXPECT_EQ(store.status_text, "Could not save locally: Settings exceed size limit");
    EXPECT_TRUE(look(store.settings_path) == small);
    EXPECT_FALSE(fs::exists(dir / previous_name)) << "nothing is copied for a save that does not happen";
    EXPECT_EQ(store.settings.chats[2][0].body.size(), settings_size_limit + 1 - frame) << "kept in memory";

    store.status_text.clear();
    store.settings.chats[2][0].body.pop_back();
    save_settings(store);
    EXPECT_EQ(store.status_text, "");
    EXPECT_EQ(fs::file_size(store.settings_path), settings_size_limit);
    LoadedSettings again = load_settings(dir, "");
    EXPECT_TRUE(again.settings_writable);
    EXPECT_EQ(again.settings, store.settings);
}

TEST(SettingsFile, ChatRoomIndex) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"Friday people", 0}, {"Weekend walks", 1}, {"Film nights", 2}, {"weekend walks", 0},
        {"Film nights ", 0},  {"Film night", 0},    {"", 0},
    };
    for (const auto& [room, index] : cases) EXPECT_EQ(chat_room_index(room), index) << '"' << room << '"';
}

}  // namespace
}  // namespace yurn
