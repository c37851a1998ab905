#include "service/auth/storage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOrigin = "https://example.com";
// SHA-256 of kOrigin in unpadded base64url.
constexpr const char* kOriginKey = "EAaArVRs5qV39C9S3zO0z9ynVoWeZkuNfeMpsVDQnOk";

const std::string kReadFailure(kCredentialReadFailure);
const std::string kWriteFailure(kCredentialWriteFailure);
const std::string kEraseFailure(kCredentialEraseFailure);

Session sample_session(const std::string& user_id = "u-17") {
    Session session;
    session.user = {user_id, "Ada"};
    session.token = "access-token-secret";
    session.expires_at = 1'700'000'000'000;
    session.refresh_token = "refresh-token-secret";
    session.refresh_expires_at = 1'800'000'000'000;
    session.session_id = "s-1";
    return session;
}

class SavedLogin : public ::testing::Test {
protected:
    test::TempDir dir;
    MemoryCredentialStore secrets;
    SessionStore store = make_session_store(dir.path(), kOrigin, secrets);

    std::string target(const std::string& account) const { return credential_target(store, account); }
    void select(const std::string& account) const { test::write_file(store.selection_path, account); }
};

TEST(OriginKey, IsTheUnpaddedBase64urlDigestOfTheOrigin) {
    EXPECT_EQ(origin_key(kOrigin), kOriginKey);
    EXPECT_EQ(origin_key("https://chat.yurn.app:8443"), "s2wUSS70Rjrge0MGHOj4icNmwmvkCs1wZnEcDqDnRJs");
    EXPECT_NE(origin_key("http://example.com"), origin_key(kOrigin));
    EXPECT_NE(origin_key("https://example.com:8443"), origin_key(kOrigin));
}

TEST_F(SavedLogin, NamesFollowTheOriginKey) {
    EXPECT_EQ(store.selection_path, dir.path() / (std::string("login-account-") + kOriginKey));
    EXPECT_EQ(store.service, std::string("org.yurn.desktop/") + kOriginKey);
    EXPECT_EQ(target("u-17"), std::string("org.yurn.desktop/") + kOriginKey + "/u-17");
}

struct LoadCase {
    const char* name;
    std::optional<std::string> selection;                          // nullopt: no selection file
    std::vector<std::pair<std::string, std::string>> credentials;  // account -> secret
    bool expect_session;
    std::string expect_failure;  // empty: no failure
};

class LoadSavedSession : public SavedLogin, public ::testing::WithParamInterface<LoadCase> {};

const std::string kStored = write_session(sample_session());

const LoadCase kLoadCases[] = {
    {"NoSelectionFile", std::nullopt, {{"u-17", kStored}}, false, ""},
    {"SelectedAccountWithSession", "u-17", {{"u-17", kStored}}, true, ""},
    {"SelectionWithoutCredential", "u-17", {}, false, ""},
    {"SelectionNamesAnotherAccount", "u-99", {{"u-17", kStored}}, false, ""},
    // The file content is used untrimmed.
    {"LineEndIsPartOfTheAccount", "u-17\n", {{"u-17", kStored}}, false, ""},
    {"LineEndAccountIsLookedUpAsWritten", "u-17\n", {{"u-17\n", kStored}}, true, ""},
    {"EmptySelectionAsksForTheEmptyAccount", "", {{"", kStored}}, true, ""},
    {"WhiteSpaceAroundTheSecret", "u-17", {{"u-17", "  " + kStored + "\n"}}, true, ""},
    {"TextAfterTheSecret", "u-17", {{"u-17", kStored + " x"}}, false, "Saved session is invalid. Sign in again."},
    {"SecretNotJson", "u-17", {{"u-17", "not json"}}, false, "Saved session is invalid. Sign in again."},
    {"SecretMissingToken", "u-17", {{"u-17", R"({"user":{"id":"u-17","name":"Ada"},"expiresAt":1})"}}, false,
     "Saved session is invalid. Sign in again."},
    {"SecretWithTextExpiry", "u-17",
     {{"u-17", R"({"user":{"id":"u-17","name":"Ada"},"token":"t","expiresAt":"1"})"}}, false,
     "Saved session is invalid. Sign in again."},
    {"EmptySecret", "u-17", {{"u-17", ""}}, false, "Saved session is invalid. Sign in again."},
    {"SelectionNotUtf8", "u-\xff", {{"u-\xff", kStored}}, false, "Cannot read saved account selection."},
};

TEST_P(LoadSavedSession, FollowsTheSelectionAndTheStore) {
    const LoadCase& c = GetParam();
    if (c.selection) select(*c.selection);
    for (const auto& [account, secret] : c.credentials) secrets.entries[target(account)] = secret;

    auto loaded = load_saved_session(store);
    if (!c.expect_failure.empty()) {
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error(), c.expect_failure);
        return;
    }
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->has_value(), c.expect_session);
    if (c.expect_session) {
        EXPECT_EQ(**loaded, sample_session());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadSavedSession, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SavedLogin, LoadPassesTheStoreFailureOn) {
    select("u-17");
    secrets.entries[target("u-17")] = kStored;
    secrets.fail_read = true;
    auto loaded = load_saved_session(store);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), kReadFailure);
}

TEST_F(SavedLogin, UnreadableSelectionIsAFailureNotAbsence) {
    fs::create_directory(store.selection_path);
    auto loaded = load_saved_session(store);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "Cannot read saved account selection.");
}

TEST_F(SavedLogin, ASessionOfAnotherOriginIsNotSeen) {
    SessionStore other = make_session_store(dir.path(), "https://other.example", secrets);
    ASSERT_TRUE(persist_session(other, sample_session()).stored);

    auto loaded = load_saved_session(store);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_FALSE(loaded->has_value());
    auto theirs = load_saved_session(other);
    ASSERT_TRUE(theirs.ok()) << theirs.error();
    EXPECT_TRUE(theirs->has_value());
}

TEST_F(SavedLogin, SaveFilesTheSessionUnderItsUserAndLeavesTheSelectionAlone) {
    Session session = sample_session();
    session.pending_renewal = RenewalAttempt{"0f8fad5b-d9cb-469f-a165-70867728950e", 1'699'999'999'000};
    ASSERT_TRUE(save_session(store, session).ok());

    EXPECT_EQ(secrets.entries.at(target("u-17")), write_session(session));
    EXPECT_FALSE(fs::exists(store.selection_path));

    select("u-17");
    auto loaded = load_saved_session(store);
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    EXPECT_EQ(**loaded, session);
}

TEST_F(SavedLogin, SavePassesTheStoreFailureOn) {
    secrets.fail_write = true;
    Status saved = save_session(store, sample_session());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), kWriteFailure);
    EXPECT_TRUE(secrets.entries.empty());
}

std::string persist_and_capture(const SessionStore& store, const Session& session, PersistOutcome& outcome) {
    ::testing::internal::CaptureStderr();
    outcome = persist_session(store, session);
    return ::testing::internal::GetCapturedStderr();
}

TEST_F(SavedLogin, PersistStoresAndSelectsTheAccount) {
    select("u-old");  // an earlier login is replaced
    PersistOutcome outcome;
    const std::string err = persist_and_capture(store, sample_session(), outcome);

    EXPECT_TRUE(outcome.stored);
    EXPECT_EQ(outcome.notice, "");
    EXPECT_EQ(test::read_file(store.selection_path), "u-17");
    EXPECT_EQ(secrets.entries.at(target("u-17")), kStored);
    EXPECT_EQ(err, "Yurn saved-login persistence: saved securely.\n");
}

TEST_F(SavedLogin, PersistCreatesMissingFolders) {
    SessionStore nested = make_session_store(dir.path() / "a" / "b", kOrigin, secrets);
    PersistOutcome outcome;
    persist_and_capture(nested, sample_session(), outcome);
    EXPECT_TRUE(outcome.stored) << outcome.notice;
    EXPECT_EQ(test::read_file(nested.selection_path), "u-17");
}

TEST_F(SavedLogin, PersistWithALockedStoreRemovesTheSelection) {
    select("u-old");
    secrets.fail_write = true;
    PersistOutcome outcome;
    const std::string err = persist_and_capture(store, sample_session(), outcome);

    EXPECT_FALSE(outcome.stored);
    EXPECT_EQ(outcome.notice, kWriteFailure);
    EXPECT_FALSE(fs::exists(store.selection_path));
    EXPECT_EQ(err, "Yurn saved-login persistence: memory only; secure storage failed.\n");
}

TEST_F(SavedLogin, PersistErasesTheCredentialWhenTheSelectionCannotBeWritten) {
    // A folder in the file's place makes the rename over it fail.
    fs::create_directories(store.selection_path / "in-the-way");
    PersistOutcome outcome;
    const std::string err = persist_and_capture(store, sample_session(), outcome);

    EXPECT_FALSE(outcome.stored);
    EXPECT_EQ(outcome.notice, "Cannot save account selection: this session is memory only.");
    EXPECT_FALSE(secrets.entries.contains(target("u-17")));
    EXPECT_EQ(err, "Yurn saved-login persistence: memory only; secure storage failed.\n");
}

TEST_F(SavedLogin, PersistWhenTheDataFolderIsAFile) {
    test::write_file(dir / "data", "x");
    SessionStore blocked = make_session_store(dir / "data", kOrigin, secrets);
    PersistOutcome outcome;
    persist_and_capture(blocked, sample_session(), outcome);
    EXPECT_FALSE(outcome.stored);
    EXPECT_EQ(outcome.notice, "Cannot save account selection: this session is memory only.");
    EXPECT_TRUE(secrets.entries.empty());
}

TEST_F(SavedLogin, EraseRemovesTheCredentialAndAnySelection) {
    secrets.entries[target("u-17")] = kStored;
    secrets.entries[target("u-99")] = kStored;
    select("u-99");  // removed whatever account it names

    ASSERT_TRUE(erase_saved_session(store, "u-17").ok());
    EXPECT_FALSE(fs::exists(store.selection_path));
    EXPECT_FALSE(secrets.entries.contains(target("u-17")));
    EXPECT_TRUE(secrets.entries.contains(target("u-99")));  // only the named account's credential goes
}

TEST_F(SavedLogin, EraseOfNothingSucceeds) {
    EXPECT_TRUE(erase_saved_session(store, "u-17").ok());
}

TEST_F(SavedLogin, EraseReportsTheStoreFailureAfterRemovingTheSelection) {
    secrets.entries[target("u-17")] = kStored;
    select("u-17");
    secrets.fail_erase = true;
    Status erased = erase_saved_session(store, "u-17");
    ASSERT_FALSE(erased.ok());
    EXPECT_EQ(erased.error(), kEraseFailure);
    EXPECT_FALSE(fs::exists(store.selection_path));
}

TEST_F(SavedLogin, ASelectionThatCannotBeRemovedWinsOverTheStoreFailure) {
    fs::create_directories(store.selection_path / "in-the-way");
    secrets.fail_erase = true;
    Status erased = erase_saved_session(store, "u-17");
    ASSERT_FALSE(erased.ok());
    EXPECT_EQ(erased.error(), "Could not erase account selection; retry logout.");
}

}  // namespace
}  // namespace yurn
