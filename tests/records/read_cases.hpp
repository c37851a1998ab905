#pragma once
// Table-driven read tests of records: one case names an input, the reader to run and the failure
// it must give (kind and a text the failure names), or none when it must read.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "records/json.hpp"

namespace yurn::test {

template <class R>
std::optional<JsonError> bytes_outcome(const std::string& input) {
    auto read = read_json<R>(input);
    if (read.ok()) return std::nullopt;
    return read.error();
}

// Records that arrive inside stream events are read from a parsed value.
template <class R>
std::optional<JsonError> value_outcome(const std::string& input) {
    auto read = read_json_value<R>(nlohmann::json::parse(input));
    if (read.ok()) return std::nullopt;
    return read.error();
}

struct ReadCase {
    const char* name;
    std::string input;
    std::optional<JsonError> (*read)(const std::string&);
    std::optional<JsonErrorKind> failure;  // nullopt: reads
    std::string named = {};                // text the failure names
};

inline void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

inline void expect_read_case(const ReadCase& c) {
    const std::optional<JsonError> error = c.read(c.input);
    if (!c.failure) {
        EXPECT_FALSE(error) << error->describe();
        return;
    }
    ASSERT_TRUE(error) << "read although it should fail";
    EXPECT_EQ(error->kind, *c.failure) << error->describe();
    EXPECT_NE(error->message.find(c.named), std::string::npos) << error->describe();
}

// A case's name as a GoogleTest name.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        std::string name;
        for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    }
};

}  // namespace yurn::test
