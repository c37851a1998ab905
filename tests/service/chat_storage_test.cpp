#include "service/chat_storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOrigin = "https://example.com";
constexpr const char* kUser = "u-17";
// SHA-256 of "https://example.com:u-17" in unpadded base64url.
constexpr const char* kUserKey = "1gpBLoY-pUcS3w1_KhU5mnByAEjoMsi3FtuyPmrhVJg";

Message message(std::uint64_t id, std::string user_id = "u-2", std::optional<std::string> client_id = std::nullopt,
                std::string body = "hello") {
    return Message{id, std::move(user_id), std::move(body), 1'700'000'000'000, std::move(client_id)};
}

std::vector<std::uint64_t> ids_of(const Room& room) {
    std::vector<std::uint64_t> ids;
    for (const Message& m : room.messages) ids.push_back(m.id);
    return ids;
}

std::vector<std::string> outbox_ids(const ChatStorage& storage) {
    std::vector<std::string> ids;
    for (const Pending& p : storage.cache.outbox) ids.push_back(p.yurn + "/" + p.id);
    return ids;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

class ChatStorageTest : public ::testing::Test {
protected:
    ChatStorage open() { return load_chat_storage(dir.path(), kOrigin, kUser); }
    fs::path chat_file() const { return dir.path() / "accounts" / kUserKey / "chat.json"; }
    fs::path unreadable_file() const { return dir.path() / "accounts" / kUserKey / "chat.json.unreadable"; }

    // Makes every save fail at the first step: the "accounts" folder cannot be created.
    void block_folder() { test::write_file(dir.path() / "accounts", "not a folder"); }

    void queue(ChatStorage& storage, const std::string& yurn, const std::string& id, const std::string& body = "hi") {
        ASSERT_TRUE(queue_chat_message(storage, yurn, body, id).ok());
    }

    test::TempDir dir;
};

TEST_F(ChatStorageTest, KeyAndPathDependOnOriginAndUser) {
    EXPECT_EQ(account_storage_key(kOrigin, kUser), kUserKey);
    EXPECT_EQ(chat_storage_path(dir.path(), kOrigin, kUser), chat_file());
    EXPECT_NE(account_storage_key(kOrigin, "u-18"), kUserKey);
    EXPECT_NE(account_storage_key("https://example.com:8443", kUser), kUserKey);
    EXPECT_EQ(account_storage_key("https://example.com:8443", kUser).size(), 43u);
}

TEST_F(ChatStorageTest, MissingFileStartsEmptyAndLeavesNoTrace) {
    ChatStorage storage = open();
    EXPECT_EQ(storage.cache, Cache{});
    EXPECT_EQ(storage.user_id, kUser);
    EXPECT_FALSE(storage.changed);
    ASSERT_TRUE(save_chat_storage(storage).ok());
    EXPECT_TRUE(fs::exists(chat_file()));
    EXPECT_FALSE(fs::exists(unreadable_file()));
}

TEST_F(ChatStorageTest, SaveAndLoadRoundTrip) {
    ChatStorage storage = open();
    insert_chat_message(storage, "y1", message(5));
    insert_chat_message(storage, "y1", message(3, "u-3"));
    advance_chat_cursor(storage, "y1", 5);
    storage.cache.rooms["y1"].members = {{"u-2", "Bo", true}};
    storage.cache.rooms["y1"].next_before = 3;
    queue(storage, "y2", "a", "  first  ");
    queue(storage, "y1", "b", "second");
    storage.cache.outbox[1].error = std::string(kMessageRejected);
    ASSERT_TRUE(save_chat_storage(storage).ok());

    EXPECT_EQ(test::read_file(chat_file()), write_chat_cache(storage.cache));
    ChatStorage again = open();
    EXPECT_EQ(again.cache, storage.cache);
    EXPECT_EQ(again.cache.outbox[0].body, "first");
    EXPECT_FALSE(again.unreadable_kept);
}

TEST_F(ChatStorageTest, FileAndFoldersArePrivate) {
    ChatStorage storage = open();
    queue(storage, "y1", "a");
    EXPECT_EQ(mode_of(chat_file()), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "accounts"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "accounts" / kUserKey), 0700u);
}

// A save goes through a new file renamed into place; the same file number means nothing was written.
ino_t file_number(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

struct ChangeCase {
    const char* name;
    std::function<void(ChatStorage&)> change;
};

class SaveSkipTest : public ChatStorageTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SaveSkipTest, OnlyAnUnchangedStoreIsNotWrittenAgain) {
    ChatStorage storage = open();
    insert_chat_message(storage, "y1", message(5, "u-2", "c-1"));
    storage.cache.rooms["y1"].members = {{"u-2", "Bo", false}};
    storage.cache.rooms["y2"] = Room{};
    queue(storage, "y1", "a");
    const ino_t written = file_number(chat_file());
    ASSERT_NE(written, 0u);

    ASSERT_TRUE(save_chat_storage(storage).ok());
    EXPECT_EQ(file_number(chat_file()), written) << "nothing changed, yet the file was written";

    GetParam().change(storage);
    ASSERT_TRUE(save_chat_storage(storage).ok());
    EXPECT_NE(file_number(chat_file()), written) << "the change was not saved";
    EXPECT_EQ(test::read_file(chat_file()), write_chat_cache(storage.cache));
    EXPECT_EQ(open().cache, storage.cache);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SaveSkipTest,
    ::testing::Values(
        ChangeCase{"Cursor", [](ChatStorage& s) { s.cache.rooms["y1"].cursor = 9; }},
        ChangeCase{"OneByteOfABody", [](ChatStorage& s) { s.cache.rooms["y1"].messages[0].body[0] = 'j'; }},
        ChangeCase{"ClientIdGone", [](ChatStorage& s) { s.cache.rooms["y1"].messages[0].client_message_id.reset(); }},
        ChangeCase{"MemberOwner", [](ChatStorage& s) { s.cache.rooms["y1"].members[0].owner = true; }},
        ChangeCase{"NextBefore", [](ChatStorage& s) { s.cache.rooms["y1"].next_before = 0; }},
        ChangeCase{"EmptyRoomGone", [](ChatStorage& s) { s.cache.rooms.erase("y2"); }},
        ChangeCase{"OutboxError", [](ChatStorage& s) { s.cache.outbox[0].error = std::string(kMessageRejected); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatStorageTest, AFileAsTheEncoderWritesItIsNotRewrittenAfterOpening) {
    ChatStorage first = open();
    queue(first, "y1", "a");
    const ino_t written = file_number(chat_file());
    ChatStorage storage = open();
    ASSERT_TRUE(save_chat_storage(storage).ok());
    EXPECT_EQ(file_number(chat_file()), written);

    // The same content spaced out by hand is written back in the compact form.
    const std::string compact = test::read_file(chat_file());
    test::write_file(chat_file(), " " + compact + "\n");
    ChatStorage spaced = open();
    ASSERT_EQ(spaced.cache, first.cache);
    ASSERT_TRUE(save_chat_storage(spaced).ok());
    EXPECT_EQ(test::read_file(chat_file()), compact);
}

TEST_F(ChatStorageTest, AfterAFailedSaveTheSameContentIsWrittenAgain) {
    ChatStorage storage = open();
    ASSERT_TRUE(save_chat_storage(storage).ok());
    storage.cache.outbox.push_back(Pending{"a", "y1", "hi", std::nullopt});
    detail::AtomicWriteSteps steps = detail::system_write_steps();
    steps.sync = [](int) {
        errno = EIO;
        return -1;
    };
    ASSERT_FALSE(detail::save_chat_storage(storage, steps).ok());
    ASSERT_TRUE(save_chat_storage(storage).ok());
    EXPECT_EQ(open().cache.outbox, storage.cache.outbox);
}

struct UnreadableCase {
    const char* name;
    std::string bytes;
};

class UnreadableFileTest : public ChatStorageTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFileTest, IsKeptAsideOnceBeforeTheFirstSave) {
    const std::string bytes = GetParam().bytes;
    fs::create_directories(chat_file().parent_path());
    test::write_file(chat_file(), bytes);

    ChatStorage storage = open();
    EXPECT_EQ(storage.cache, Cache{});
    EXPECT_EQ(test::read_file(chat_file()), bytes) << "opening must not touch the file";

    queue(storage, "y1", "a");
    EXPECT_EQ(test::read_file(unreadable_file()), bytes);
    EXPECT_EQ(test::read_file(chat_file()), write_chat_cache(storage.cache));

    // Later saves replace only chat.json; the copy aside stays.
    queue(storage, "y1", "b");
    EXPECT_EQ(test::read_file(unreadable_file()), bytes);
    EXPECT_EQ(open().cache, storage.cache);
}

INSTANTIATE_TEST_SUITE_P(Contents, UnreadableFileTest,
                         ::testing::Values(UnreadableCase{"Empty", ""}, UnreadableCase{"NotJson", "{\"rooms\":"},
                                           UnreadableCase{"TrailingBytes", "{\"rooms\":{},\"outbox\":[]} x"},
                                           UnreadableCase{"WrongShape", "{\"rooms\":[],\"outbox\":[]}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatStorageTest, AnEarlierUnreadableCopyIsNeverOverwritten) {
    fs::create_directories(chat_file().parent_path());
    test::write_file(unreadable_file(), "first broken");
    test::write_file(chat_file(), "second broken");
    ChatStorage storage = open();
    queue(storage, "y1", "a");
    EXPECT_EQ(test::read_file(unreadable_file()), "first broken");
    EXPECT_EQ(open().cache, storage.cache);
}

TEST_F(ChatStorageTest, FailedReplaceKeepsThePreviousFileAndNoTemporary) {
    ChatStorage storage = open();
    ASSERT_TRUE(save_chat_storage(storage).ok());
    // A folder in the file's place (not empty) cannot be renamed over.
    fs::remove(chat_file());
    fs::create_directories(chat_file() / "inside");
    storage.cache.outbox.push_back(Pending{"a", "y1", "hi", std::nullopt});
    Status saved = save_chat_storage(storage);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), kCannotReplaceChatStorage);
    EXPECT_TRUE(fs::is_directory(chat_file() / "inside"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(chat_file().parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"chat.json"});
}

TEST_F(ChatStorageTest, AFailedFlushSaysSoAndKeepsThePreviousFile) {
    ChatStorage storage = open();
    ASSERT_TRUE(save_chat_storage(storage).ok());
    const std::string before = test::read_file(chat_file());
    storage.cache.outbox.push_back(Pending{"a", "y1", "hi", std::nullopt});
    detail::AtomicWriteSteps steps = detail::system_write_steps();
    steps.sync = [](int) {
        errno = EIO;
        return -1;
    };
    Status saved = detail::save_chat_storage(storage, steps);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), kCannotFlushChatStorage);
    EXPECT_EQ(test::read_file(chat_file()), before);
}

TEST_F(ChatStorageTest, MergeKeepsIdOrderAndTheFirstCopy) {
    ChatStorage storage = open();
    const std::uint64_t big = 18'000'000'000'000'000'000u;  // above the signed range
    for (std::uint64_t id : {7u, 2u, 9u}) insert_chat_message(storage, "y1", message(id));
    insert_chat_message(storage, "y1", message(big));
    insert_chat_message(storage, "y1", message(1));
    EXPECT_EQ(ids_of(storage.cache.rooms["y1"]), (std::vector<std::uint64_t>{1, 2, 7, 9, big}));

    storage.changed = false;
    insert_chat_message(storage, "y1", message(7, "u-9", std::nullopt, "replacement"));
    EXPECT_TRUE(storage.changed);
    EXPECT_EQ(storage.cache.rooms["y1"].messages[2].body, "hello");
    EXPECT_EQ(storage.cache.rooms["y1"].messages.size(), 5u);
    EXPECT_EQ(storage.cache.rooms["y1"].cursor, 0u) << "merging leaves the cursor alone";
    EXPECT_FALSE(storage.cache.rooms.contains("y2"));
}

struct EchoCase {
    const char* name;
    std::string yurn;
    Message message;
    std::vector<std::string> outbox_after;
};

class EchoTest : public ChatStorageTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoTest, RemovesOnlyTheOwnEchoOfThatYurn) {
    ChatStorage storage = open();
    queue(storage, "y1", "a");
    queue(storage, "y2", "a");
    queue(storage, "y1", "b");
    insert_chat_message(storage, GetParam().yurn, GetParam().message);
    EXPECT_EQ(outbox_ids(storage), GetParam().outbox_after);
    EXPECT_EQ(storage.cache.rooms[GetParam().yurn].messages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, EchoTest,
    ::testing::Values(EchoCase{"OwnEcho", "y1", message(4, kUser, "a"), {"y2/a", "y1/b"}},
                      EchoCase{"OwnEchoOtherYurn", "y2", message(4, kUser, "a"), {"y1/a", "y1/b"}},
                      EchoCase{"OtherUser", "y1", message(4, "u-2", "a"), {"y1/a", "y2/a", "y1/b"}},
                      EchoCase{"NoClientId", "y1", message(4, kUser), {"y1/a", "y2/a", "y1/b"}},
                      EchoCase{"UnknownClientId", "y1", message(4, kUser, "z"), {"y1/a", "y2/a", "y1/b"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BodyCase {
    const char* name;
    std::string body;
    bool accepted;
};

std::string repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

class BodyLimitTest : public ChatStorageTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyLimitTest, CountsUtf16UnitsOfTheUntrimmedBody) {
    ChatStorage storage = open();
    Status queued = queue_chat_message(storage, "y1", GetParam().body, "id-1");
    EXPECT_EQ(queued.ok(), GetParam().accepted);
    if (GetParam().accepted) {
        ASSERT_EQ(storage.cache.outbox.size(), 1u);
        EXPECT_TRUE(storage.changed);
    } else {
        EXPECT_EQ(queued.error(), kMessageLengthInvalid);
        EXPECT_TRUE(storage.cache.outbox.empty());
        EXPECT_FALSE(storage.changed);
        EXPECT_FALSE(fs::exists(chat_file()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyLimitTest,
    ::testing::Values(BodyCase{"Empty", "", false}, BodyCase{"Spaces", "   ", false},
                      BodyCase{"LineBreaks", "\n\r\n\t", false}, BodyCase{"NoBreakSpace", "\u00a0\u3000", false},
                      BodyCase{"OneLetter", "x", true}, BodyCase{"Letters4000", repeat("a", 4000), true},
                      BodyCase{"Letters4001", repeat("a", 4001), false},
                      BodyCase{"Letters4000AndSpace", repeat("a", 4000) + " ", false},
                      BodyCase{"Astral2000", repeat("\U0001F600", 2000), true},
                      BodyCase{"Astral2001", repeat("\U0001F600", 2001), false},
                      BodyCase{"Bmp4000", repeat("\u00e9", 4000), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatStorageTest, QueuedEntryKeepsIdAndTrimmedBody) {
    ChatStorage storage = open();
    const std::string id = "0f8e6c1a-9b7d-4c3e-8a2b-1d5f7e9c0b3a";
    queue(storage, "y1", id, "\u2003 hi there \n");
    ASSERT_EQ(storage.cache.outbox.size(), 1u);
    EXPECT_EQ(storage.cache.outbox[0], (Pending{id, "y1", "hi there", std::nullopt}));
    EXPECT_EQ(open().cache.outbox, storage.cache.outbox) << "queueing saves";
}

TEST_F(ChatStorageTest, OutboxHoldsAtMostOneHundredOfAllYurns) {
    ChatStorage storage = open();
    for (int i = 0; i < 100; ++i) queue(storage, "y" + std::to_string(i % 3), "id-" + std::to_string(i));
    Status refused = queue_chat_message(storage, "y9", "one more", "id-100");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kOutboxFull);
    EXPECT_EQ(storage.cache.outbox.size(), 100u);
    EXPECT_EQ(open().cache.outbox.size(), 100u);
}

TEST_F(ChatStorageTest, FailedSaveTakesTheQueuedEntryBack) {
    ChatStorage storage = open();
    block_folder();
    Status queued = queue_chat_message(storage, "y1", "hi", "a");
    ASSERT_FALSE(queued.ok());
    EXPECT_EQ(queued.error(), kCannotCreateChatStorage);
    EXPECT_TRUE(storage.cache.outbox.empty());
    EXPECT_FALSE(storage.changed);
}

TEST_F(ChatStorageTest, SentAnswerRemovesTheSentEntryWhateverTheEcho) {
    ChatStorage storage = open();
    queue(storage, "y1", "a");
    queue(storage, "y1", "b");
    const Pending sent = *next_outbox_entry(storage);
    // The echo names another user and no client id: the entry still goes, so it is never posted twice.
    const SendOutcome outcome = apply_send_answer(
        storage, sent, 201, R"({"id":40,"user_id":"someone","body":"hi","created_at":1700000000000})");
    EXPECT_EQ(outcome, SendOutcome::Sent);
    EXPECT_EQ(outbox_ids(storage), std::vector<std::string>{"y1/b"});
    EXPECT_EQ(ids_of(storage.cache.rooms["y1"]), std::vector<std::uint64_t>{40});
    EXPECT_EQ(open().cache, storage.cache) << "the send is saved";
}

TEST_F(ChatStorageTest, SentAnswerThatIsNotAMessageKeepsTheEntry) {
    ChatStorage storage = open();
    queue(storage, "y1", "a");
    const Pending sent = *next_outbox_entry(storage);
    EXPECT_EQ(apply_send_answer(storage, sent, 200, R"({"id":"x"})"), SendOutcome::Transient);
    EXPECT_EQ(outbox_ids(storage), std::vector<std::string>{"y1/a"});
    EXPECT_FALSE(storage.cache.rooms.contains("y1"));
}

struct StatusCase {
    int status;
    SendOutcome outcome;
};

class AnswerStatusTest : public ChatStorageTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AnswerStatusTest, RejectionsAreKeptOtherFailuresLeaveTheEntry) {
    ChatStorage storage = open();
    queue(storage, "y1", "a");
    queue(storage, "y2", "b");
    storage.changed = false;
    const Pending sent = *next_outbox_entry(storage);
    EXPECT_EQ(apply_send_answer(storage, sent, GetParam().status, "{}"), GetParam().outcome);
    ASSERT_EQ(storage.cache.outbox.size(), 2u);
    const ChatStorage reloaded = open();
    if (GetParam().outcome == SendOutcome::Rejected) {
        EXPECT_EQ(storage.cache.outbox[0].error, std::string(kMessageRejected));
        EXPECT_TRUE(storage.changed);
        EXPECT_EQ(next_outbox_entry(storage)->id, "b") << "a rejected entry is skipped";
        EXPECT_EQ(reloaded.cache.outbox, storage.cache.outbox) << "the rejection survives a restart";
    } else {
        EXPECT_EQ(storage.cache.outbox[0], sent);
        EXPECT_FALSE(storage.changed);
        EXPECT_EQ(next_outbox_entry(storage)->id, "a");
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, AnswerStatusTest,
                         ::testing::Values(StatusCase{400, SendOutcome::Rejected},
                                           StatusCase{403, SendOutcome::Rejected},
                                           StatusCase{404, SendOutcome::Rejected},
                                           StatusCase{409, SendOutcome::Rejected},
                                           StatusCase{401, SendOutcome::Unauthorized},
                                           StatusCase{500, SendOutcome::Transient},
                                           StatusCase{202, SendOutcome::Transient},
                                           StatusCase{0, SendOutcome::Transient}),
                         [](const auto& info) { return "Status" + std::to_string(info.param.status); });

TEST_F(ChatStorageTest, RetryMakesRejectedEntriesSendableAgain) {
    ChatStorage storage = open();
    queue(storage, "y1", "a");
    queue(storage, "y2", "b");
    ASSERT_EQ(apply_send_answer(storage, *next_outbox_entry(storage), 403, ""), SendOutcome::Rejected);
    ASSERT_EQ(apply_send_answer(storage, *next_outbox_entry(storage), 409, ""), SendOutcome::Rejected);
    EXPECT_EQ(next_outbox_entry(storage), nullptr);

    storage.changed = false;
    retry_outbox(storage);
    EXPECT_TRUE(storage.changed);
    for (const Pending& entry : storage.cache.outbox) EXPECT_FALSE(entry.error);
    EXPECT_EQ(next_outbox_entry(storage)->id, "a");
}

TEST_F(ChatStorageTest, DiscardRemovesTheIdOfEveryYurnAndSaves) {
    ChatStorage storage = open();
    queue(storage, "y1", "a");
    queue(storage, "y2", "b");
    queue(storage, "y3", "a");
    storage.changed = false;
    ASSERT_TRUE(discard_outbox_entry(storage, "a").ok());
    EXPECT_EQ(outbox_ids(storage), std::vector<std::string>{"y2/b"});
    EXPECT_TRUE(storage.changed);
    EXPECT_EQ(open().cache.outbox, storage.cache.outbox);
}

TEST_F(ChatStorageTest, DiscardOfAnUnknownIdStillSaves) {
    ChatStorage storage = open();
    storage.cache.outbox.push_back(Pending{"a", "y1", "hi", std::nullopt});  // only in memory so far
    ASSERT_TRUE(discard_outbox_entry(storage, "zzz").ok());
    EXPECT_EQ(outbox_ids(storage), std::vector<std::string>{"y1/a"});
    EXPECT_EQ(open().cache.outbox, storage.cache.outbox);
}

TEST_F(ChatStorageTest, FailedDiscardPutsTheOutboxBack) {
    ChatStorage storage = open();
    storage.cache.outbox = {Pending{"a", "y1", "hi", std::nullopt}, Pending{"b", "y1", "yo", std::nullopt}};
    block_folder();
    Status discarded = discard_outbox_entry(storage, "a");
    ASSERT_FALSE(discarded.ok());
    EXPECT_EQ(discarded.error(), kCannotCreateChatStorage);
    EXPECT_EQ(outbox_ids(storage), (std::vector<std::string>{"y1/a", "y1/b"}));
    EXPECT_FALSE(storage.changed);
}

TEST_F(ChatStorageTest, CursorNeverMovesBack) {
    ChatStorage storage = open();
    advance_chat_cursor(storage, "y1", 50);
    advance_chat_cursor(storage, "y1", 30);
    EXPECT_EQ(storage.cache.rooms["y1"].cursor, 50u);
    advance_chat_cursor(storage, "y1", 70);
    EXPECT_EQ(storage.cache.rooms["y1"].cursor, 70u);
    EXPECT_EQ(storage.cache.rooms["y1"].messages.size(), 0u);
}

}  // namespace
}  // namespace yurn
