// Reading the YURN_CONNECT_TO list: which entries stand, and which host and port they match.
#include "service/connect_to.hpp"

#include <gtest/gtest.h>

namespace yurn {
namespace {

TEST(ConnectTo, WellFormedEntriesStandAndMalformedOnesAreLeftOut) {
    struct Case {
        const char* list;
        std::vector<ConnectTo> expected;
    };
    const Case cases[] = {
        {"media.yurn.test:443:127.0.0.1:7443", {{"media.yurn.test", 443, "127.0.0.1", 7443}}},
        {"[::1]:443:[fe80::1]:8443", {{"::1", 443, "fe80::1", 8443}}},
        {"a:1:b:2,c:3:d:4", {{"a", 1, "b", 2}, {"c", 3, "d", 4}}},
        {"bad,a:1:b:2,", {{"a", 1, "b", 2}}},
        {"", {}},
        {"a:443:b", {}},            // no connect port
        {"a:443:b:0", {}},          // port out of range
        {"a:65536:b:1", {}},
        {"a:44x:b:1", {}},
        {"a:443:b:1:extra", {}},
        {":443:b:1", {}},           // empty host
        {"a:443::1", {}},           // empty connect host
        {"a b:443:c:1", {}},        // space in a host
        {"a:443:user@c:1", {}},
        {"[::1:443:b:1", {}},       // unclosed bracket
    };
    for (const auto& c : cases) EXPECT_EQ(parse_connect_to(c.list), c.expected) << c.list;
}

TEST(ConnectTo, TheFirstEntryForTheHostAndPortApplies) {
    const auto entries = parse_connect_to("media.yurn.test:80:x:1,Media.Yurn.Test:443:first:2,media.yurn.test:443:second:3");
    auto found = connect_to_for(entries, "MEDIA.yurn.test", 443);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->connect_host, "first");
    EXPECT_EQ(found->connect_port, 2);
    EXPECT_FALSE(connect_to_for(entries, "media.yurn.test", 8443));
    EXPECT_FALSE(connect_to_for(entries, "other.yurn.test", 443));
}

}  // namespace
}  // namespace yurn
