// Debug printing of DebugValue trees.

#include "util/debug_print.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace yurn {
namespace {

bool printable(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        case U_SPACE_SEPARATOR:
            return c == 0x20;
        default:
            return true;
    }
}

// Rust-style layout of the shortest round-trip digits: plain decimal for magnitudes in
// [1e-4, 1e16), exponent form outside.
template <class F>
std::string format_float(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out = std::signbit(value) ? "-" : "";
    const F magnitude = std::fabs(value);
    if (magnitude == 0) return out + "0.0";

    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(written.ptr - buffer));  // "d.ddde±xx"
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (const char ch : sci.substr(0, e_at))
        if (ch != '.') digits += ch;
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_at + 1);
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

    if (magnitude < F(1e-4) || magnitude >= F(1e16)) {
        out += digits[0];
        if (digits.size() > 1) out += '.' + digits.substr(1);
        return out + 'e' + std::to_string(exponent);
    }
    if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
    return out + digits.substr(0, whole) + '.' + digits.substr(whole);
}

std::string spaces(int n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '); }

std::string scalar(const DebugValue& value) {
    switch (value.kind()) {
        case DebugValue::Kind::Unit: return "()";
        case DebugValue::Kind::Text: return debug_quote(value.text_value());
        case DebugValue::Kind::Flag: return value.flag_value() ? "true" : "false";
        case DebugValue::Kind::Signed: return std::to_string(value.signed_value());
        case DebugValue::Kind::Unsigned: return std::to_string(value.unsigned_value());
        case DebugValue::Kind::F32: return debug_float(static_cast<float>(value.float_value()));
        case DebugValue::Kind::F64: return debug_float(value.float_value());
        case DebugValue::Kind::List:
        case DebugValue::Kind::Record: break;
    }
    return {};
}

}  // namespace

DebugValue::DebugValue(Kind kind) : kind_(kind) {}

DebugValue DebugValue::unit() { return DebugValue(Kind::Unit); }

DebugValue DebugValue::text(std::string text) {
    DebugValue v(Kind::Text);
    v.text_ = std::move(text);
    return v;
}

DebugValue DebugValue::flag(bool value) {
    DebugValue v(Kind::Flag);
    v.flag_ = value;
    return v;
}

DebugValue DebugValue::i64(std::int64_t value) {
    DebugValue v(Kind::Signed);
    v.signed_ = value;
    return v;
}

DebugValue DebugValue::u64(std::uint64_t value) {
    DebugValue v(Kind::Unsigned);
    v.unsigned_ = value;
    return v;
}

DebugValue DebugValue::f32(float value) {
    DebugValue v(Kind::F32);
    v.float_ = value;
    return v;
}

DebugValue DebugValue::f64(double value) {
    DebugValue v(Kind::F64);
    v.float_ = value;
    return v;
}

DebugValue DebugValue::list(std::vector<DebugValue> items) {
    DebugValue v(Kind::List);
    v.items_ = std::move(items);
    return v;
}

DebugValue DebugValue::record(std::string name, std::vector<DebugField> fields) {
    DebugValue v(Kind::Record);
    v.text_ = std::move(name);
    v.fields_ = std::move(fields);
    return v;
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    // Text here is labels and messages, far below ICU's 32-bit offset limit; clamp to be safe.
    const auto length = static_cast<std::int32_t>(
        std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (printable(c)) {
            out.append(text.data() + start, static_cast<std::size_t>(i - start));
        } else {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
            out += escape;
        }
    }
    out += '"';
    return out;
}

std::string debug_float(double value) { return format_float(value); }
std::string debug_float(float value) { return format_float(value); }

std::string debug_single(const DebugValue& value) {
    switch (value.kind()) {
        case DebugValue::Kind::List: {
            std::string out = "[";
            for (std::size_t i = 0; i < value.items().size(); ++i) {
                if (i > 0) out += ", ";
                out += debug_single(value.items()[i]);
            }
            return out + "]";
        }
        case DebugValue::Kind::Record: {
            std::string out = value.text_value();
            if (value.fields().empty()) return out;
            out += " { ";
            for (std::size_t i = 0; i < value.fields().size(); ++i) {
                if (i > 0) out += ", ";
                out += value.fields()[i].name + ": " + debug_single(value.fields()[i].value);
            }
            return out + " }";
        }
        default: return scalar(value);
    }
}

std::string debug_multi(const DebugValue& value, int indent) {
    const std::string inner = spaces(indent + 4);
    switch (value.kind()) {
        case DebugValue::Kind::List: {
            if (value.items().empty()) return "[]";
            std::string out = "[\n";
            for (const DebugValue& item : value.items()) out += inner + debug_multi(item, indent + 4) + ",\n";
            return out + spaces(indent) + "]";
        }
        case DebugValue::Kind::Record: {
            std::string out = value.text_value();
            if (value.fields().empty()) return out;
            out += " {\n";
            for (const DebugField& field : value.fields())
                out += inner + field.name + ": " + debug_multi(field.value, indent + 4) + ",\n";
            return out + spaces(indent) + "}";
        }
        default: return scalar(value);
    }
}

std::string debug_result_single(bool ok, const DebugValue& value) {
    return (ok ? "Ok(" : "Err(") + debug_single(value) + ")";
}

std::string debug_result_multi(bool ok, const DebugValue& value) {
    return (ok ? "Ok(\n    " : "Err(\n    ") + debug_multi(value, 4) + ",\n)";
}

}  // namespace yurn
