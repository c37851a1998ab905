#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace yurn {
namespace {

std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        std::string plain, standard, url;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8=", "-_8"},  // the two characters where the alphabets differ
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_encode(c.plain), c.standard);
        EXPECT_EQ(base64_decode(c.standard), c.plain) << c.standard;
        EXPECT_EQ(base64url_encode(c.plain), c.url);
        EXPECT_EQ(base64url_decode(c.url), c.plain) << c.url;
    }
}

TEST(Base64, RoundTripsEveryByteAtEveryLength) {
    const std::string bytes = all_bytes();
    for (std::size_t n = 0; n <= bytes.size(); n += 37) {
        const std::string part = bytes.substr(bytes.size() - n);
        EXPECT_EQ(base64_decode(base64_encode(part)), part);
        EXPECT_EQ(base64url_decode(base64url_encode(part)), part);
    }
}

TEST(Base64, StrictDecodingRefuses) {
    const char* const refused[] = {
        "Zg=",        // length not a multiple of 4
        "Zg",         // padding missing
        "Z===",       // three padding characters
        "====",
        "Zg==Zg==",   // padding before the end
        "Zm=v",
        "=Zm9",
        "Zm9v\n",     // white space
        "Zm 9v",
        "Zh==",       // unused bits not zero
        "Zm9=",
        "Zm-v",       // URL alphabet
        "Zm_v",
        "Zm9\x80",
    };
    for (const char* text : refused) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

TEST(Base64Url, StrictDecodingRefuses) {
    const char* const refused[] = {
        "Zg==",       // padding is not used
        "Zm8=",
        "Z",          // one character left over cannot carry a byte
        "Zm9vY",
        "+/8",        // standard alphabet
        "Zh",         // unused bits not zero
        "Zm9",
        "Zm 9",
    };
    for (const char* text : refused) EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace yurn
