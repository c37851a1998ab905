#pragma once
// A small value tree printed in the familiar debug forms: `Name { a: 1 }`, `[1, 2]`, quoted text,
// and a multi-line form with four-space indentation and a comma after every item.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yurn {

struct DebugField;

class DebugValue {
public:
    enum class Kind { Unit, Text, Flag, Signed, Unsigned, F32, F64, List, Record };

    static DebugValue unit();
    static DebugValue text(std::string text);
    static DebugValue flag(bool value);
    static DebugValue i64(std::int64_t value);
    static DebugValue u64(std::uint64_t value);
    static DebugValue f32(float value);
    static DebugValue f64(double value);
    static DebugValue list(std::vector<DebugValue> items);
    static DebugValue record(std::string name, std::vector<DebugField> fields);

    Kind kind() const { return kind_; }
    // Text of a Text value, name of a Record.
    const std::string& text_value() const { return text_; }
    bool flag_value() const { return flag_; }
    std::int64_t signed_value() const { return signed_; }
    std::uint64_t unsigned_value() const { return unsigned_; }
    double float_value() const { return float_; }  // an F32 value widened exactly
    const std::vector<DebugValue>& items() const { return items_; }
    const std::vector<DebugField>& fields() const { return fields_; }

private:
    explicit DebugValue(Kind kind);  // out of line: DebugField is incomplete here

    Kind kind_;
    std::string text_;
    bool flag_ = false;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    double float_ = 0;
    std::vector<DebugValue> items_;
    std::vector<DebugField> fields_;
};

struct DebugField {
    std::string name;
    DebugValue value;
};

// Double-quoted text with \" \\ \n \r \t \0 and \u{hex} for other unprintable characters;
// ill-formed UTF-8 prints as U+FFFD.
std::string debug_quote(std::string_view text);

// Shortest text that reads back as the same value, always with a fraction or an exponent.
std::string debug_float(double value);
std::string debug_float(float value);

std::string debug_single(const DebugValue& value);

// The multi-line form. Lines after the first are indented as for a value that starts on a line
// indented by `indent` spaces; the first line itself carries no indentation.
std::string debug_multi(const DebugValue& value, int indent = 0);

// "Ok(...)" when ok, else "Err(...)".
std::string debug_result_single(bool ok, const DebugValue& value);
std::string debug_result_multi(bool ok, const DebugValue& value);

}  // namespace yurn
