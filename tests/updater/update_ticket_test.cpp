#include "updater/update_ticket.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace yurn {
namespace {

using test::read_file;
using test::write_file;

const std::string kDigest(64, 'a');

TEST(ReleaseEnvelope, VerifiesAndReadsTheSignedRelease) {
    test::SigningKey key;
    auto release = verify_release_envelope(test::signed_envelope(key, test::release_json("0.2.0", 10, kDigest)),
                                           key.public_key_base64());
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version, "0.2.0");
    EXPECT_EQ(release->size, 10u);
    EXPECT_EQ(release->sha256, kDigest);
}

TEST(ReleaseEnvelope, RefusesEveryBrokenForm) {
    test::SigningKey key;
    test::SigningKey other;
    const std::string good = test::release_json("0.2.0", 10, kDigest);
    const Envelope signed_good = test::signed_envelope(key, good);
    const std::string sig = key.sign(good);

    struct Case {
        const char* name;
        Envelope envelope;
        std::string key;
        const char* failure;
    } cases[] = {
        {"payload not base64", {"%%%%", signed_good.signature}, key.public_key_base64(), "Invalid update metadata"},
        {"payload cut short", {signed_good.payload.substr(0, signed_good.payload.size() - 1), signed_good.signature},
         key.public_key_base64(), "Invalid update metadata"},
        {"payload in the URL alphabet", {"-_" + signed_good.payload.substr(2), signed_good.signature},
         key.public_key_base64(), "Invalid update metadata"},
        {"signature not base64", {signed_good.payload, "not base64!"}, key.public_key_base64(),
         "Invalid update signature"},
        {"key of 31 bytes", signed_good, base64_encode(std::string(31, 'k')), "Invalid built-in update key"},
        {"key not base64", signed_good, std::string(44, '*'), "Invalid built-in update key"},
        {"another key", signed_good, other.public_key_base64(), "Update signature verification failed"},
        {"signed over the base64 text", {signed_good.payload, base64_encode(key.sign(signed_good.payload))},
         key.public_key_base64(), "Update signature verification failed"},
        {"tampered payload", {base64_encode(test::release_json("9.9.9", 10, kDigest)), base64_encode(sig)},
         key.public_key_base64(), "Update signature verification failed"},
        {"release with an extra key",
         test::signed_envelope(key, good.substr(0, good.size() - 1) + ",\"channel\":\"beta\"}"),
         key.public_key_base64(), "Invalid update metadata"},
        {"release that is not JSON", test::signed_envelope(key, "version 0.2.0"), key.public_key_base64(),
         "Invalid update metadata"},
        {"version of two numbers", test::signed_envelope(key, test::release_json("0.2", 10, kDigest)),
         key.public_key_base64(), "Invalid update metadata"},
        {"digest too short", test::signed_envelope(key, test::release_json("0.2.0", 10, "abc")),
         key.public_key_base64(), "Invalid update metadata"},
    };
    for (const auto& c : cases) {
        auto release = verify_release_envelope(c.envelope, c.key);
        ASSERT_FALSE(release) << c.name;
        EXPECT_EQ(release.error(), c.failure) << c.name;
    }
}

TEST(Version, ParsesThreeNumbersOnly) {
    EXPECT_EQ(parse_version("0.1.52"), (Version{0, 1, 52}));
    EXPECT_EQ(parse_version("10.0.3"), (Version{10, 0, 3}));
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1.2.x", "v1.2.3", "1..2", "1.2.3 ", "-1.2.3", "+1.2.3"})
        EXPECT_FALSE(parse_version(bad)) << bad;
    EXPECT_GT(*parse_version("0.1.100"), *parse_version("0.1.52"));
}

class TicketTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::SigningKey key;
    test::StagedUpdate staged = test::stage_update(key, dir.path(), 4242, "exit 0");
};

TEST_F(TicketTest, LoadsAValidTicket) {
    auto loaded = load_update_ticket(staged.ticket, key.public_key_base64());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->ticket.parent, 4242u);
    EXPECT_EQ(loaded->ticket.payload, staged.payload);
    EXPECT_EQ(loaded->ticket.executable, staged.executable);
    EXPECT_EQ(loaded->release.version, "0.2.0");
    EXPECT_TRUE(verify_update_package(staged.payload, loaded->release));
}

TEST_F(TicketTest, RefusesBrokenTickets) {
    const Envelope envelope = test::signed_envelope(key, test::release_json("0.2.0", 5, kDigest));
    const Envelope same_version = test::signed_envelope(key, test::release_json("0.1.52", 5, kDigest));
    const auto elsewhere = dir.path() / "elsewhere" / "setup.exe";
    std::filesystem::create_directories(elsewhere.parent_path());
    write_file(elsewhere, "x");

    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* failure;
    } cases[] = {
        {"missing", [&] { std::filesystem::remove(staged.ticket); }, "Update ticket is missing"},
        {"not JSON", [&] { write_file(staged.ticket, "ticket"); }, "Invalid update ticket"},
        {"truncated", [&] { write_file(staged.ticket, read_file(staged.ticket).substr(0, 40)); }, "Invalid update ticket"},
        {"extra key",
         [&] {
             auto bytes = read_file(staged.ticket);
             write_file(staged.ticket, bytes.substr(0, bytes.size() - 1) + ",\"note\":1}");
         },
         "Invalid update ticket"},
        {"a folder", [&] { std::filesystem::remove(staged.ticket); std::filesystem::create_directory(staged.ticket); },
         "Invalid update ticket"},
        {"wrong signer",
         [&] {
             test::SigningKey other;
             test::write_ticket(staged.ticket, test::signed_envelope(other, test::release_json("0.2.0", 5, kDigest)),
                                staged.payload, staged.executable, 1);
         },
         "Update signature verification failed"},
        {"not newer", [&] { test::write_ticket(staged.ticket, same_version, staged.payload, staged.executable, 1); },
         "Update is not newer than this client"},
        {"installer outside the staging folder",
         [&] { test::write_ticket(staged.ticket, envelope, elsewhere, staged.executable, 1); }, "Invalid update paths"},
        {"installer path climbing out",
         [&] {
             test::write_ticket(staged.ticket, envelope, staged.staging / ".." / "elsewhere" / "setup.exe",
                                staged.executable, 1);
         },
         "Invalid update paths"},
        {"relative client", [&] { test::write_ticket(staged.ticket, envelope, staged.payload, "yurn", 1); },
         "Invalid update paths"},
        {"relative installer", [&] { test::write_ticket(staged.ticket, envelope, "setup.exe", staged.executable, 1); },
         "Invalid update paths"},
        {"installer gone", [&] { std::filesystem::remove(staged.payload); }, "Missing update package"},
    };
    for (const auto& c : cases) {
        test::TempDir fresh;
        staged = test::stage_update(key, fresh.path(), 4242, "exit 0");
        c.damage();
        auto loaded = load_update_ticket(staged.ticket, key.public_key_base64());
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), c.failure) << c.name;
    }
}

TEST_F(TicketTest, ChecksThePackageAgainstTheRelease) {
    const std::string bytes = read_file(staged.payload);
    const Release release{"0.2.0", "https://updates.example.invalid/setup", bytes.size(), sha256_hex(bytes)};
    EXPECT_TRUE(verify_update_package(staged.payload, release));

    Release upper = release;
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verify_update_package(staged.payload, upper));

    Release longer = release;
    longer.size += 1;
    EXPECT_EQ(verify_update_package(staged.payload, longer).error(), "Update package size mismatch");

    Release other_hash = release;
    other_hash.sha256 = sha256_hex("something else");
    EXPECT_EQ(verify_update_package(staged.payload, other_hash).error(), "Update package checksum mismatch");

    write_file(staged.payload, std::string(bytes.size(), 'x'));
    EXPECT_EQ(verify_update_package(staged.payload, release).error(), "Update package checksum mismatch");

    EXPECT_EQ(verify_update_package(dir.path() / "none.exe", release).error(), "Update package is missing");
}

}  // namespace
}  // namespace yurn
