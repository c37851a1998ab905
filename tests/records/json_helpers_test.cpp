#include <gtest/gtest.h>

#include "records/json_helpers.hpp"

namespace yurn {
namespace {

TEST(HostLabels, FindsTheInvalidLabel) {
    const std::string l63(63, 'a');
    const std::string l64(64, 'a');
    struct Case {
        std::vector<std::string_view> labels;
        bool invalid;
    };
    const Case cases[] = {
        {{}, false},
        {{"example", "com"}, false},
        {{l63, "com"}, false},
        {{"a--b", "x1", "0"}, false},
        {{"ABC", "Z9"}, false},
        {{l64}, true},
        {{"example", ""}, true},
        {{"-example"}, true},
        {{"example-"}, true},
        {{"ex_ample"}, true},
        {{"ok", "ex ample"}, true},
        {{"b\xc3\xbc" "cher"}, true},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (auto l : c.labels) shown += std::string(l) + ".";
        EXPECT_EQ(has_invalid_host_label(c.labels), c.invalid) << shown;
    }
}

TEST(QueryCode, FirstParameterNamedCode) {
    struct Case {
        const char* query;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"code=abc", "abc"},
        {"?code=abc&state=x", "abc"},
        {"state=x&code=a%2Fb&code=second", "a/b"},
        {"c%6Fde=encoded-name", "encoded-name"},
        {"codes=x&xcode=y&Code=z", std::nullopt},
        {"code", ""},
        {"code=", ""},
        {"&&code=a=b", "a=b"},
        {"code=a+b%20c", "a b c"},
        {"code=100%&x", "100%"},
        {"code=%zz%4", "%zz%4"},
        {"", std::nullopt},
        {"state=1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(query_code(c.query), c.code) << c.query;
}

TEST(AnyEntryDiffers, ComparesByteForByte) {
    EXPECT_FALSE(any_entry_differs({}, std::string("a")));
    EXPECT_FALSE(any_entry_differs({"a", "b"}, std::nullopt));
    EXPECT_FALSE(any_entry_differs({"a", "a"}, std::string("a")));
    EXPECT_TRUE(any_entry_differs({"a", "A"}, std::string("a")));
    EXPECT_TRUE(any_entry_differs({"a", "a "}, std::string("a")));
    EXPECT_TRUE(any_entry_differs({""}, std::string("a")));
}

}  // namespace
}  // namespace yurn
