#pragma once
// A test record holding every kind of value, shared by the record tests and the fuzz target.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json.hpp"

namespace yurn::test {

enum class Colour { Red, Green, Blue };

inline const json::VariantSchema& json_variants(const Colour*) {
    static const json::VariantSchema schema{"Colour", {"Red", "Green", "Blue"}};
    return schema;
}

// Skips unknown keys; the count may be left out.
struct Inner {
    std::string name;
    std::uint64_t count = 0;

    bool operator==(const Inner&) const = default;
};

inline const json::RecordSchema& json_record(const Inner*) {
    static const json::RecordSchema schema{"Inner", {
        json::required<&Inner::name>("name"),
        json::defaulted<&Inner::count>("count"),
    }};
    return schema;
}

struct Sample {
    std::string text;
    std::optional<std::string> note;
    std::optional<std::uint64_t> cursor;
    std::optional<Inner> inner;
    bool flag = true;  // the key's default (false) differs from a fresh struct's
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    std::uint32_t u32 = 0;
    float f32 = 0;
    Colour colour = Colour::Red;
    std::filesystem::path path;
    std::vector<Inner> list;
    std::map<std::string, std::uint64_t> map;
    std::vector<std::vector<std::string>> lists;

    bool operator==(const Sample&) const = default;
};

inline const json::RecordSchema& json_record(const Sample*) {
    static const json::RecordSchema schema{"Sample", {
        json::required<&Sample::text>("text"),
        json::optional<&Sample::note>("note"),
        json::optional<&Sample::cursor>("cursor", json::WhenAbsent::LeaveOut),
        json::optional<&Sample::inner>("inner"),
        json::defaulted<&Sample::flag>("flag"),
        json::defaulted<&Sample::u64>("u64"),
        json::defaulted<&Sample::i64>("i64", -5),
        json::defaulted<&Sample::u32>("u32"),
        json::defaulted<&Sample::f32>("f32"),
        json::defaulted<&Sample::colour>("colour", Colour::Green),
        json::defaulted<&Sample::path>("path"),
        json::defaulted<&Sample::list>("list"),
        json::defaulted<&Sample::map>("map"),
        json::defaulted<&Sample::lists>("lists"),
    }};
    return schema;
}

// A Sample as a record with only "text" reads it.
inline Sample sample(std::string text) {
    Sample s;
    s.text = std::move(text);
    s.flag = false;
    s.i64 = -5;
    s.colour = Colour::Green;
    return s;
}

}  // namespace yurn::test
