#include <gtest/gtest.h>

#include "records/media_records.hpp"
#include "records/update_records.hpp"

namespace yurn {
namespace {

TEST(ReferenceList, WrittenUnderAKeyInOrder) {
    const std::vector<Reference> refs{{"b", MediaKind::Memes}, {"a", MediaKind::Gifs}, {"b", MediaKind::Gifs}};
    std::string out = "{";
    write_reference_list(out, "favorites", refs);
    out += ',';
    write_reference_list(out, "recent", {});
    out += '}';
    EXPECT_EQ(out, R"({"favorites":[{"slug":"b","kind":"Memes"},{"slug":"a","kind":"Gifs"},{"slug":"b","kind":"Gifs"}],"recent":[]})");

    auto back = read_json_list<Reference>(out.substr(13, out.find(",\"recent\"") - 13));
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, refs);
}

TEST(ReferenceList, KindIsCaseSensitive) {
    EXPECT_TRUE(read_json<Reference>(R"({"slug":"s","kind":"Memes"})").ok());
    for (const char* kind : {"memes", "MEMES", "gifs", "Gif", ""}) {
        auto read = read_json<Reference>(std::string(R"({"slug":"s","kind":")") + kind + "\"}");
        ASSERT_FALSE(read.ok()) << kind;
        EXPECT_EQ(read.error().kind, JsonErrorKind::UnknownVariant);
        EXPECT_NE(read.error().message.find(R"("Gifs", "Memes")"), std::string::npos) << read.error().message;
    }
}

TEST(Envelope, ThirdKeyFailsEvenWithValidKeys) {
    auto read = read_json<Envelope>(R"({"payload":"cA==","signature":"cw==","version":"0.2.0"})");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, JsonErrorKind::UnknownKey);
    EXPECT_NE(read.error().message.find(R"("version")"), std::string::npos);
    EXPECT_NE(read.error().message.find(R"("payload", "signature")"), std::string::npos);

    auto ok = read_json<Envelope>(R"({"signature":"cw==","payload":"cA=="})");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, (Envelope{"cA==", "cw=="}));
}

TEST(Release, ReadsItsFourKeys) {
    auto read = read_json<Release>(R"({"sha256":"ab","size":18446744073709551615,"url":"https://u/x","version":"0.2.0"})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(*read, (Release{"0.2.0", "https://u/x", 18446744073709551615u, "ab"}));
    EXPECT_EQ(read_json<Release>(R"({"version":"1","url":"u","size":1,"sha256":"h","notes":""})").error().kind,
              JsonErrorKind::UnknownKey);
}

TEST(Ticket, WrittenEnvelopeFirstAndReadBack) {
    const Ticket ticket{{"cA==", "cw=="}, "/data/updates/setup.exe", "/opt/yurn/yurn", 4242};
    auto out = write_json(ticket);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, R"({"envelope":{"payload":"cA==","signature":"cw=="},"payload":"/data/updates/setup.exe",)"
                    R"("executable":"/opt/yurn/yurn","parent":4242})");
    auto back = read_json<Ticket>(*out);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, ticket);
}

TEST(Ticket, PathThatIsNotUtf8FailsTheWrite) {
    const Ticket ticket{{"p", "s"}, "/data/\xff/setup.exe", "/opt/yurn/yurn", 1};
    EXPECT_FALSE(write_json(ticket).ok());
}

TEST(Ticket, RefusesUnknownKeys) {
    auto read = read_json<Ticket>(
        R"({"envelope":{"payload":"p","signature":"s"},"payload":"a","executable":"b","parent":1,"extra":null})");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, JsonErrorKind::UnknownKey);
    EXPECT_NE(read.error().message.find(R"("envelope", "payload", "executable", "parent")"), std::string::npos);
}

}  // namespace
}  // namespace yurn
