#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "records/picker_preferences.hpp"
#include "support/temp_dir.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

constexpr const char* kScope = "https://yurn.example|user-1";
// SHA-256 of kScope, computed outside the program.
constexpr const char* kScopeFile = "media-6633cdf54117e836becb8058baa0e15d31a733338e68be5bc70d672b6882379e.json";

std::vector<Reference> gifs(const std::string& prefix, int n) {
    std::vector<Reference> out;
    for (int i = 0; i < n; ++i) out.push_back({prefix + std::to_string(i), MediaKind::Gifs});
    return out;
}

bool is_uuid_v4(const std::string& text) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, form);
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(PickerPreferences, ReadsTheObjectAndTheArrayForm) {
    const Preferences expected{"c-1", {{"a", MediaKind::Gifs}, {"b", MediaKind::Memes}}, {{"r", MediaKind::Memes}}, false};
    for (const char* in : {
             R"({"customer":"c-1","favorites":[{"slug":"a","kind":"Gifs"},{"slug":"b","kind":"Memes"}],)"
             R"("recent":[{"slug":"r","kind":"Memes"}],"animate":false})",
             R"({"animate":false,"recent":[{"kind":"Memes","slug":"r"}],"favorites":[{"slug":"a","kind":"Gifs"},)"
             R"({"slug":"b","kind":"Memes"}],"customer":"c-1","extra":[1]})",
             R"( ["c-1",[{"slug":"a","kind":"Gifs"},["b","Memes"]],[{"slug":"r","kind":"Memes"}],false] )",
             "\t[\"c-1\",[[\"a\",\"Gifs\"],[\"b\",\"Memes\"]],[[\"r\",\"Memes\"]],false]\r\n",
         }) {
        auto read = read_json<Preferences>(in);
        ASSERT_TRUE(read.ok()) << in << ": " << read.error().describe();
        EXPECT_EQ(*read, expected) << in;
    }
}

TEST(PickerPreferences, MalformedFormsFail) {
    struct Case {
        const char* input;
        JsonErrorKind kind;
    };
    const Case cases[] = {
        {R"({"favorites":[],"recent":[],"animate":true})", JsonErrorKind::MissingKey},
        {R"({"customer":"c","recent":[],"animate":true})", JsonErrorKind::MissingKey},
        {R"({"customer":"c","favorites":[],"animate":true})", JsonErrorKind::MissingKey},
        {R"({"customer":"c","favorites":[],"recent":[]})", JsonErrorKind::MissingKey},
        {R"({"customer":5,"favorites":[],"recent":[],"animate":true})", JsonErrorKind::WrongKind},
        {R"({"customer":"c","favorites":null,"recent":[],"animate":true})", JsonErrorKind::WrongKind},
        {R"({"customer":"c","favorites":[],"recent":[],"animate":"true"})", JsonErrorKind::WrongKind},
        {R"({"customer":"c","favorites":[],"recent":[],"animate":1})", JsonErrorKind::WrongKind},
        {R"({"customer":"c","favorites":[{"slug":"a","kind":"gifs"}],"recent":[],"animate":true})", JsonErrorKind::UnknownVariant},
        {R"({"customer":"c","favorites":[{"slug":"a"}],"recent":[],"animate":true})", JsonErrorKind::MissingKey},
        {R"({"customer":"c","customer":"d","favorites":[],"recent":[],"animate":true})", JsonErrorKind::DuplicateKey},
        {R"({"customer":"c","favorites":[],"recent":[],"animate":true} x)", JsonErrorKind::TrailingCharacters},
        {R"(["c",[],[],true] [])", JsonErrorKind::TrailingCharacters},
        {R"(["c",[],[]])", JsonErrorKind::MissingKey},
        {R"(["c",[],[],true,1])", JsonErrorKind::WrongKind},
        {R"([[],"c",[],true])", JsonErrorKind::WrongKind},
        {R"("c")", JsonErrorKind::WrongKind},
        {"", JsonErrorKind::EndOfInput},
    };
    for (const Case& c : cases) {
        auto read = read_json<Preferences>(c.input);
        ASSERT_FALSE(read.ok()) << c.input;
        EXPECT_EQ(read.error().kind, c.kind) << c.input << " -> " << read.error().describe();
    }
}

TEST(PickerPreferences, WrittenInTheFixedOrder) {
    const Preferences prefs{"9f1c\"x", {{"b", MediaKind::Memes}, {"a", MediaKind::Gifs}}, {}, true};
    const std::string expected =
        R"({"customer":"9f1c\"x","favorites":[{"slug":"b","kind":"Memes"},{"slug":"a","kind":"Gifs"}],"recent":[],"animate":true})";
    EXPECT_EQ(write_picker_preferences(prefs), expected);
    auto back = read_json<Preferences>(expected);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, prefs);
    EXPECT_EQ(write_picker_preferences(Preferences{"c", {}, {}, false}),
              R"({"customer":"c","favorites":[],"recent":[],"animate":false})");
}

TEST(PickerPreferences, SlugRule) {
    struct Case {
        std::string slug;
        bool valid;
    };
    const Case cases[] = {
        {"a", true},
        {"Happy-Dance_09", true},
        {std::string(160, 'x'), true},
        {"", false},
        {std::string(161, 'x'), false},
        {"a/b", false},
        {"a b", false},
        {"a.b", false},
        {"caf\xc3\xa9", false},
        {"a%2F", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_media_slug(c.slug), c.valid) << c.slug;
}

TEST(PickerPreferences, CleaningDropsBadSlugsThenCuts) {
    Preferences prefs{"c", {}, {}, true};
    prefs.favorites = {{"bad/slug", MediaKind::Gifs}, {std::string(161, 'a'), MediaKind::Memes}, {"", MediaKind::Gifs}};
    for (const Reference& r : gifs("f", 60)) prefs.favorites.push_back(r);
    prefs.recent = gifs("r", 30);
    prefs.recent.insert(prefs.recent.begin() + 3, Reference{"no way", MediaKind::Memes});

    clean_picker_preferences(prefs);
    EXPECT_EQ(prefs.favorites, gifs("f", 48));
    EXPECT_EQ(prefs.recent, gifs("r", 24));

    Preferences small{"c", {{"ok", MediaKind::Memes}, {"o k", MediaKind::Memes}, {"ok", MediaKind::Gifs}}, {}, true};
    clean_picker_preferences(small);
    EXPECT_EQ(small.favorites, (std::vector<Reference>{{"ok", MediaKind::Memes}, {"ok", MediaKind::Gifs}}));
}

TEST(PickerPreferences, DefaultsFollowReducedMotion) {
    {
        ScopedEnv unset("YURN_REDUCED_MOTION", std::nullopt);
        const Preferences a = default_picker_preferences();
        const Preferences b = default_picker_preferences();
        EXPECT_TRUE(is_uuid_v4(a.customer)) << a.customer;
        EXPECT_NE(a.customer, b.customer);
        EXPECT_TRUE(a.favorites.empty());
        EXPECT_TRUE(a.recent.empty());
        EXPECT_TRUE(a.animate);
        EXPECT_FALSE(reduced_motion_requested());
    }
    for (const char* value : {"", "0", "false", "1"}) {
        ScopedEnv set("YURN_REDUCED_MOTION", value);
        EXPECT_TRUE(reduced_motion_requested()) << value;
        EXPECT_FALSE(default_picker_preferences().animate) << "value \"" << value << "\"";
    }
}

TEST(PickerPreferences, FileNameIsTheDigestOfTheScope) {
    EXPECT_EQ(picker_scope_key("https://yurn.example", "user-1"), kScope);
    EXPECT_EQ(picker_preferences_file_name(kScope), kScopeFile);
    EXPECT_EQ(picker_preferences_file_name(""), "media-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.json");
    EXPECT_NE(picker_preferences_file_name(picker_scope_key("https://yurn.example", "user-2")), kScopeFile);
}

class PickerPreferencesFileTest : public ::testing::Test {
protected:
    fs::path file() const { return dir_ / kScopeFile; }
    PickerPreferencesLoad load() const { return load_picker_preferences(dir_.path(), kScope); }

    void expect_defaults(const PickerPreferencesLoad& load, PickerPreferencesFile file) const {
        EXPECT_EQ(load.file, file);
        EXPECT_EQ(load.path, this->file());
        EXPECT_TRUE(is_uuid_v4(load.preferences.customer)) << load.preferences.customer;
        EXPECT_TRUE(load.preferences.favorites.empty());
        EXPECT_TRUE(load.preferences.recent.empty());
        EXPECT_TRUE(load.preferences.animate);
    }

    TempDir dir_;
    ScopedEnv motion_{"YURN_REDUCED_MOTION", std::nullopt};
};

TEST_F(PickerPreferencesFileTest, MissingFileGivesDefaultsThatMayBeSaved) {
    const auto loaded = load();
    expect_defaults(loaded, PickerPreferencesFile::Missing);
    EXPECT_TRUE(loaded.may_save());
    EXPECT_FALSE(fs::exists(file()));  // loading never writes
}

TEST_F(PickerPreferencesFileTest, ValidFileIsLoadedAndCleaned) {
    Preferences stored{"cust-7", gifs("f", 50), gifs("r", 25), false};
    stored.favorites.insert(stored.favorites.begin(), Reference{"x/y", MediaKind::Gifs});
    test::write_file(file(), write_picker_preferences(stored));

    const auto loaded = load();
    EXPECT_EQ(loaded.file, PickerPreferencesFile::Loaded);
    EXPECT_TRUE(loaded.may_save());
    EXPECT_EQ(loaded.preferences, (Preferences{"cust-7", gifs("f", 48), gifs("r", 24), false}));
}

TEST_F(PickerPreferencesFileTest, ArrayFormFileIsLoaded) {
    test::write_file(file(), R"(["cust",[["a","Memes"]],[],true])" "\n");
    const auto loaded = load();
    EXPECT_EQ(loaded.file, PickerPreferencesFile::Loaded);
    EXPECT_EQ(loaded.preferences, (Preferences{"cust", {{"a", MediaKind::Memes}}, {}, true}));
}

TEST_F(PickerPreferencesFileTest, ReducedMotionOverridesTheStoredFlag) {
    test::write_file(file(), R"({"customer":"c","favorites":[],"recent":[],"animate":true})");
    EXPECT_TRUE(load().preferences.animate);
    ScopedEnv empty("YURN_REDUCED_MOTION", "");
    const auto loaded = load();
    EXPECT_EQ(loaded.file, PickerPreferencesFile::Loaded);
    EXPECT_EQ(loaded.preferences.customer, "c");
    EXPECT_FALSE(loaded.preferences.animate);
}

TEST_F(PickerPreferencesFileTest, SizeLimitIsBelow64KiB) {
    const std::string doc = R"({"customer":"kept","favorites":[],"recent":[],"animate":false})";
    test::write_file(file(), doc + std::string(kPickerPreferencesFileLimit - 1 - doc.size(), ' '));
    const auto largest = load();
    EXPECT_EQ(largest.file, PickerPreferencesFile::Loaded);
    EXPECT_EQ(largest.preferences.customer, "kept");

    test::write_file(file(), doc + std::string(kPickerPreferencesFileLimit - doc.size(), ' '));
    const auto oversize = load();
    expect_defaults(oversize, PickerPreferencesFile::Oversize);
    EXPECT_NE(oversize.preferences.customer, "kept");
    EXPECT_TRUE(oversize.may_save());
}

TEST_F(PickerPreferencesFileTest, InvalidContentGivesDefaultsThatMayBeSaved) {
    for (const std::string& content : {std::string(), std::string("   \n"), std::string("{\"customer\":"),
                                      std::string(R"({"customer":"c","favorites":[],"recent":[]})"),
                                      std::string(R"({"rooms":{},"outbox":[]})"), std::string("\xEF\xBB\xBF[\"c\",[],[],true]"),
                                      std::string("\0\0\0", 3)}) {
        test::write_file(file(), content);
        const auto loaded = load();
        expect_defaults(loaded, PickerPreferencesFile::Invalid);
        EXPECT_TRUE(loaded.may_save());
        EXPECT_EQ(test::read_file(file()), content);  // replaced only by the caller's save
    }
}

TEST_F(PickerPreferencesFileTest, UnreadableFileIsLeftAlone) {
    // Tests run as root, where permission bits do not stop a read: a folder in the file's place
    // cannot be read as a file by anyone.
    fs::create_directory(file());
    test::write_file(file() / "inside", "keep");
    const auto loaded = load();
    expect_defaults(loaded, PickerPreferencesFile::Unreadable);
    EXPECT_FALSE(loaded.may_save());
    EXPECT_EQ(test::read_file(file() / "inside"), "keep");
}

TEST_F(PickerPreferencesFileTest, FifoInThePlaceDoesNotHang) {
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    const auto loaded = load();
    expect_defaults(loaded, PickerPreferencesFile::Unreadable);
    EXPECT_FALSE(loaded.may_save());
}

TEST_F(PickerPreferencesFileTest, SaveWritesAPrivateFileThatLoadsBack) {
    const fs::path folder = dir_ / "data";
    const fs::path path = folder / kScopeFile;
    const Preferences prefs{"c-1", {{"a", MediaKind::Memes}}, {{"b", MediaKind::Gifs}}, false};
    ASSERT_TRUE(save_picker_preferences(path, prefs).ok());
    EXPECT_EQ(test::read_file(path), write_picker_preferences(prefs));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);

    const auto loaded = load_picker_preferences(folder, kScope);
    EXPECT_EQ(loaded.file, PickerPreferencesFile::Loaded);
    EXPECT_EQ(loaded.preferences, prefs);

    // The next save replaces the file whole.
    ASSERT_TRUE(save_picker_preferences(path, Preferences{"c-2", {}, {}, true}).ok());
    EXPECT_EQ(test::read_file(path), R"({"customer":"c-2","favorites":[],"recent":[],"animate":true})");
}

TEST_F(PickerPreferencesFileTest, SaveKeepsTheFileWithinWhatTheLoadAccepts) {
    // Sending many different items grows the recent list; the file must not outgrow the loader,
    // or the next start would throw away the favourites and the customer id with it.
    Preferences prefs{"c", gifs(std::string(150, 'f'), 60), gifs(std::string(150, 'r'), 400), true};
    prefs.recent.insert(prefs.recent.begin(), Reference{"bad slug", MediaKind::Gifs});
    ASSERT_TRUE(save_picker_preferences(file(), prefs).ok());

    const auto loaded = load();
    EXPECT_EQ(loaded.file, PickerPreferencesFile::Loaded);
    EXPECT_EQ(loaded.preferences.favorites, gifs(std::string(150, 'f'), 48));
    EXPECT_EQ(loaded.preferences.recent, gifs(std::string(150, 'r'), 24));
    EXPECT_EQ(loaded.preferences.customer, "c");
}

TEST_F(PickerPreferencesFileTest, SaveRefusesWhatTheLoadWouldDiscard) {
    test::write_file(file(), "old");
    const Status saved = save_picker_preferences(file(), Preferences{std::string(kPickerPreferencesFileLimit, 'c'), {}, {}, true});
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(test::read_file(file()), "old");
}

}  // namespace
}  // namespace yurn
