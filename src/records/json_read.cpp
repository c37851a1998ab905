// The strict reader: nlohmann's SAX events drive one handler that walks the field tables, so no
// document tree is ever built. A parsed value is read by replaying it as the same events.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json.hpp"

namespace yurn::json::detail {
namespace {

// Objects and arrays at this level fail; the outermost one is level 1.
constexpr int too_deep = kNestingLimit + 1;

// Doubles at or beyond this magnitude round to infinity as a float: the midpoint between the
// largest float and 2^128.
constexpr double float_limit = 3.4028235677973366e38;

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// nlohmann's SAX callbacks carry no positions, so the input iterator records how far the lexer has read.
struct Tracker {
    const char* begin = nullptr;
    const char* read = nullptr;  // one past the last byte handed to the lexer
    bool hit_end = false;        // the lexer asked for a byte past the end
};

class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* p, Tracker* tracker) : p_(p), tracker_(tracker) {}

    reference operator*() const { return *p_; }
    TrackingIterator& operator++() {
        tracker_->read = ++p_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        ++*this;
        return old;
    }
    // The lexer compares with the end before every byte; equality means it wants more than there is.
    bool operator==(const TrackingIterator& other) const {
        if (p_ != other.p_) return false;
        tracker_->hit_end = true;
        return true;
    }

private:
    const char* p_ = nullptr;
    Tracker* tracker_ = nullptr;
};

const Type& null_type() {
    static const Type type{.kind = Kind::Null};
    return type;
}

enum class Mode : std::uint8_t { Record, RecordArray, List, Map, VariantObject, Skip };

struct Target {
    void* ptr = nullptr;
    const Type* type = nullptr;          // nullptr: skip the value
    const std::string* label = nullptr;  // the key the value belongs to, for failures
};

struct Frame {
    Mode mode = Mode::Skip;
    const Type* type = nullptr;
    void* ptr = nullptr;
    const RecordSchema* schema = nullptr;
    // Record: mask of the keys seen; RecordArray: values taken; VariantObject: keys seen.
    std::uint64_t seen = 0;
    Target pending;  // Record, Map, VariantObject: where the value after the last key goes
    const std::string* label = nullptr;
};

// Where the failing token ends relative to what the lexer has read: numbers are only known to
// be complete after one byte more.
enum class At : std::uint8_t { Token, Number };

// A number beyond the range of a double, blanked out of a copy of the input (see read_bytes).
struct Overflow {
    std::size_t at = 0;  // offset of its first byte
    std::string text;    // as it was written
};

// The parser stops at a number beyond the double range even where the value would only be
// skipped. Asks the parser itself about one number token, so its rule (and its handling of the
// locale's decimal point) is followed exactly.
bool overflows_double(std::string_view token) {
    struct Probe : nlohmann::json_sax<nlohmann::json> {
        bool overflow = false;
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
            overflow = e.id == 406;
            return false;
        }
    } probe;
    nlohmann::json::sax_parse(token.begin(), token.end(), &probe, nlohmann::json::input_format_t::json, /*strict=*/true);
    return probe.overflow;
}

// Replaces every number beyond the double range outside strings by a 0 padded with spaces to
// its length, so the copy parses the same way, and says where each one was.
std::vector<Overflow> blank_overflowing_numbers(std::string& text) {
    std::vector<Overflow> found;
    static constexpr std::string_view number_bytes = "0123456789+-.eE";
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != '\0' && number_bytes.find(text[end]) != std::string_view::npos) ++end;
        const std::string_view token(text.data() + i, end - i);
        if (overflows_double(token)) {
            found.push_back(Overflow{i, std::string(token)});
            text.replace(i, end - i, end - i, ' ');
            text[i] = '0';
        }
        i = end;
    }
    return found;
}

std::string json_quote(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

std::string describe_expected(const Type& type) {
    switch (type.kind) {
    case Kind::Text: return "text";
    case Kind::Path: return "a file path";
    case Kind::Flag: return "true or false";
    case Kind::I64: return "a signed integer";
    case Kind::U64: return "an unsigned integer";
    case Kind::U32: return "an unsigned 32-bit integer";
    case Kind::F32: return "a number (32-bit float)";
    case Kind::Variant: return "the name of a " + type.variants().name;
    case Kind::Optional: return "null or " + describe_expected(*type.inner);
    case Kind::List: return "an array";
    case Kind::Map: return "an object";
    case Kind::Record: return "an object (" + type.record().name() + ")";
    case Kind::Null: return "null";
    }
    return "a value";
}

std::string variant_list(const VariantSchema& variants) {
    std::string out;
    for (const std::string& name : variants.names) {
        if (!out.empty()) out += ", ";
        out += json_quote(name);
    }
    return out;
}

// True when the number was written as an integer (only digits after an optional minus sign),
// so that a float from the parser means the integer was too large for it.
bool integer_literal(const std::string& text, double value) {
    if (text.empty()) {
        // A parsed value keeps no text. Integer literals that fit are held as integers, so a whole
        // float at or beyond the ends of the integer kinds stands for one that did not fit.
        return std::trunc(value) == value && (value >= 18446744073709551616.0 || value <= -9223372036854775808.0);
    }
    std::size_t i = text[0] == '-' ? 1 : 0;
    return i < text.size() && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
}

// Narrows a number to a float, rounding once from the literal where there is one.
bool narrow(double value, const std::string& text, float& out) {
    if (!text.empty()) {
        std::string literal = text;
        // The parser writes the locale's decimal point into the text; from_chars wants '.'.
        for (char& c : literal)
            if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
        float parsed = 0;
        auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
        if (ec == std::errc{} && end == literal.data() + literal.size() && std::isfinite(parsed)) {
            out = parsed;
            return true;
        }
    }
    if (!(std::fabs(value) < float_limit)) return false;
    out = static_cast<float>(value);
    return true;
}

class Reader {
public:
    Reader(void* root, const Type& type, const Tracker* tracker, std::string_view input,
           const std::vector<Overflow>* overflows = nullptr)
        : root_{root, &type, nullptr}, tracker_(tracker), input_(input), overflows_(overflows) {
        frames_.reserve(16);
    }

    std::optional<JsonError> error;
    // The parse stopped at a number beyond the double range that would only have been skipped.
    bool overflow_skipped = false;

    bool null() {
        at_ = At::Token;
        Target t;
        if (!take(t)) return false;
        if (!t.type) return true;
        if (t.type->kind == Kind::Optional) {
            t.type->reset(t.ptr);
            return true;
        }
        if (t.type->kind == Kind::Null) return true;
        return wrong_kind(t, "null");
    }

    bool boolean(bool value) {
        at_ = At::Token;
        Target t;
        if (!take(t)) return false;
        if (!t.type) return true;
        unwrap(t);
        if (t.type->kind == Kind::Flag) {
            *static_cast<bool*>(t.ptr) = value;
            return true;
        }
        return wrong_kind(t, value ? "true" : "false");
    }

    bool number_integer(std::int64_t value) {
        at_ = At::Number;
        Target t;
        if (!take(t)) return false;
        if (!t.type) return true;
        unwrap(t);
        switch (t.type->kind) {
        case Kind::I64: *static_cast<std::int64_t*>(t.ptr) = value; return true;
        case Kind::U64:
            if (value < 0) return out_of_range(t, std::to_string(value));
            *static_cast<std::uint64_t*>(t.ptr) = static_cast<std::uint64_t>(value);
            return true;
        case Kind::U32:
            if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return out_of_range(t, std::to_string(value));
            *static_cast<std::uint32_t*>(t.ptr) = static_cast<std::uint32_t>(value);
            return true;
        case Kind::F32: *static_cast<float*>(t.ptr) = static_cast<float>(value); return true;
        default: return wrong_kind(t, "a number");
        }
    }

    bool number_unsigned(std::uint64_t value) {
        at_ = At::Number;
        Target t;
        if (!take(t)) return false;
        if (const Overflow* blanked = blanked_number()) {
            if (!t.type) return true;
            return out_of_range(t, blanked->text);
        }
        if (!t.type) return true;
        unwrap(t);
        switch (t.type->kind) {
        case Kind::U64: *static_cast<std::uint64_t*>(t.ptr) = value; return true;
        case Kind::U32:
            if (value > std::numeric_limits<std::uint32_t>::max()) return out_of_range(t, std::to_string(value));
            *static_cast<std::uint32_t*>(t.ptr) = static_cast<std::uint32_t>(value);
            return true;
        case Kind::I64:
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return out_of_range(t, std::to_string(value));
            *static_cast<std::int64_t*>(t.ptr) = static_cast<std::int64_t>(value);
            return true;
        case Kind::F32: *static_cast<float*>(t.ptr) = static_cast<float>(value); return true;
        default: return wrong_kind(t, "a number");
        }
    }

    bool number_float(double value, const std::string& text) {
        at_ = At::Number;
        Target t;
        if (!take(t)) return false;
        if (!t.type) return true;
        unwrap(t);
        switch (t.type->kind) {
        case Kind::I64:
        case Kind::U64:
        case Kind::U32:
            if (integer_literal(text, value)) return out_of_range(t, text.empty() ? number_text(value) : text);
            return wrong_kind(t, "a number with a fraction or an exponent");
        case Kind::F32: {
            float narrowed = 0;
            if (!narrow(value, text, narrowed)) return out_of_range(t, text.empty() ? number_text(value) : text);
            *static_cast<float*>(t.ptr) = narrowed;
            return true;
        }
        default: return wrong_kind(t, "a number");
        }
    }

    bool string(std::string_view value) {
        at_ = At::Token;
        Target t;
        if (!take(t)) return false;
        if (!t.type) return true;
        unwrap(t);
        switch (t.type->kind) {
        case Kind::Text: static_cast<std::string*>(t.ptr)->assign(value); return true;
        case Kind::Path: *static_cast<std::filesystem::path*>(t.ptr) = std::filesystem::path(value); return true;
        case Kind::Variant: return set_variant(t, value);
        default: return wrong_kind(t, "a string");
        }
    }

    bool binary(const nlohmann::json::binary_t&) { return other("binary data"); }

    // A value that JSON text cannot hold (from a parsed value only).
    bool other(const char* found) {
        at_ = At::Token;
        Target t;
        if (!take(t)) return false;
        if (!t.type) return true;
        return wrong_kind(t, found);
    }

    bool start_object(std::size_t) {
        at_ = At::Token;
        if (!enter()) return false;
        Target t;
        if (!take(t)) return false;
        if (!t.type) {
            frames_.push_back(Frame{});
            return true;
        }
        unwrap(t);
        switch (t.type->kind) {
        case Kind::Record:
            frames_.push_back(Frame{Mode::Record, t.type, t.ptr, &t.type->record(), 0, {}, t.label});
            return true;
        case Kind::Map:
            t.type->clear(t.ptr);
            frames_.push_back(Frame{Mode::Map, t.type, t.ptr, nullptr, 0, {}, t.label});
            return true;
        case Kind::Variant:
            frames_.push_back(Frame{Mode::VariantObject, t.type, t.ptr, nullptr, 0, {}, t.label});
            return true;
        default: return wrong_kind(t, "an object");
        }
    }

    bool key(std::string_view key) {
        at_ = At::Token;
        Frame& f = frames_.back();
        switch (f.mode) {
        case Mode::Record: {
            const int index = f.schema->find(key);
            if (index < 0) {
                if (f.schema->unknown() == Unknown::Refuse)
                    return fail(JsonErrorKind::UnknownKey, "unknown key " + json_quote(key) + " in " + f.schema->name() +
                                                               "; accepted keys: " + f.schema->key_list());
                f.pending = Target{};
                return true;
            }
            const std::uint64_t bit = std::uint64_t{1} << index;
            if (f.seen & bit) return fail(JsonErrorKind::DuplicateKey, "duplicate key " + json_quote(key) + " in " + f.schema->name());
            f.seen |= bit;
            const Field& field = f.schema->fields()[static_cast<std::size_t>(index)];
            f.pending = Target{field.member(f.ptr), field.type, &field.key};
            return true;
        }
        case Mode::Map: f.pending = Target{f.type->entry(f.ptr, key), f.type->inner, f.label}; return true;
        case Mode::VariantObject: {
            if (f.seen++ > 0)
                return fail(JsonErrorKind::WrongKind, "a " + f.type->variants().name + " given as an object holds exactly one key");
            Target t{f.ptr, f.type, f.label};
            if (!set_variant(t, key)) return false;
            f.pending = Target{nullptr, &null_type(), f.label};
            return true;
        }
        default: return true;
        }
    }

    bool end_object() {
        at_ = At::Token;
        --depth_;
        Frame& f = frames_.back();
        if (f.mode == Mode::Record) {
            const auto& fields = f.schema->fields();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (f.seen & (std::uint64_t{1} << i)) continue;
                const Field& field = fields[i];
                switch (field.field_class) {
                case Class::Required:
                    return fail(JsonErrorKind::MissingKey, "missing key " + json_quote(field.key) + " in " + f.schema->name());
                case Class::Optional: field.type->reset(field.member(f.ptr)); break;
                case Class::Defaulted: field.set_default(field.member(f.ptr), field.default_value.get()); break;
                }
            }
        } else if (f.mode == Mode::VariantObject && f.seen == 0) {
            return fail(JsonErrorKind::WrongKind, "a " + f.type->variants().name + " given as an object holds exactly one key");
        }
        pop();
        return true;
    }

    bool start_array(std::size_t) {
        at_ = At::Token;
        if (!enter()) return false;
        Target t;
        if (!take(t)) return false;
        if (!t.type) {
            frames_.push_back(Frame{});
            return true;
        }
        unwrap(t);
        switch (t.type->kind) {
        case Kind::List:
            t.type->clear(t.ptr);
            frames_.push_back(Frame{Mode::List, t.type, t.ptr, nullptr, 0, {}, t.label});
            return true;
        case Kind::Record:
            frames_.push_back(Frame{Mode::RecordArray, t.type, t.ptr, &t.type->record(), 0, {}, t.label});
            return true;
        default: return wrong_kind(t, "an array");
        }
    }

    bool end_array() {
        at_ = At::Token;
        --depth_;
        Frame& f = frames_.back();
        if (f.mode == Mode::RecordArray) {
            // Only trailing defaulted values may be left out of the array form.
            const auto& fields = f.schema->fields();
            for (std::size_t i = f.seen; i < fields.size(); ++i) {
                const Field& field = fields[i];
                if (field.field_class != Class::Defaulted)
                    return fail(JsonErrorKind::MissingKey, f.schema->name() + " given as an array has no value for " + json_quote(field.key));
                field.set_default(field.member(f.ptr), field.default_value.get());
            }
        }
        pop();
        return true;
    }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        if (done_) {
            // The parser found more than whitespace after the record.
            std::size_t offset = 0;
            if (tracker_) {
                const char* rest = root_end_;
                while (rest != tracker_->begin + input_.size() && is_whitespace(*rest)) ++rest;
                offset = static_cast<std::size_t>(rest - tracker_->begin);
            }
            return fail_at(JsonErrorKind::TrailingCharacters, "unexpected characters after the value", offset);
        }
        JsonErrorKind kind = JsonErrorKind::Syntax;
        std::string message;
        const std::string what = e.what();
        if (e.id == 406 && skipping()) {
            overflow_skipped = true;
            return false;
        }
        if (e.id == 406) {
            kind = JsonErrorKind::OutOfRange;
            message = "number " + token + " is out of range";
        } else if (tracker_ && tracker_->hit_end && what.find("invalid literal") == std::string::npos) {
            // A cut-off literal (nul, tru) stays a syntax error; anything else cut off is the end of input.
            kind = JsonErrorKind::EndOfInput;
            message = "the input ended before the value was complete";
        } else {
            const std::size_t from = what.find("syntax error");
            message = from == std::string::npos ? what : what.substr(from);
        }
        // `position` counts the bytes the lexer took, the end of input included as one.
        const std::size_t offset = std::min(position == 0 ? 0 : position - 1, input_.size());
        return fail_at(kind, std::move(message), offset);
    }

    bool fail_at(JsonErrorKind kind, std::string message, std::size_t offset) {
        JsonError e{std::move(message), 0, 0, kind};
        if (tracker_) {
            e.line = 1;
            std::size_t line_start = 0;
            for (std::size_t i = 0; i < offset; ++i) {
                if (input_[i] == '\n') {
                    ++e.line;
                    line_start = i + 1;
                }
            }
            e.column = offset - line_start + 1;
        }
        error = std::move(e);
        return false;
    }

private:
    // Whether the value that comes next is skipped.
    bool skipping() const {
        if (frames_.empty()) return !root_.type;
        const Frame& f = frames_.back();
        switch (f.mode) {
        case Mode::Record:
        case Mode::Map:
        case Mode::VariantObject: return !f.pending.type;
        case Mode::Skip: return true;
        case Mode::RecordArray:
        case Mode::List: return false;
        }
        return false;
    }

    // The blanked-out overflow whose 0 the lexer just read, if this number is one.
    const Overflow* blanked_number() {
        if (!overflows_ || !tracker_ || next_overflow_ >= overflows_->size()) return nullptr;
        // The lexer has read the 0 and the space after it.
        const auto start = static_cast<std::size_t>(tracker_->read - tracker_->begin) - 2;
        const Overflow& next = (*overflows_)[next_overflow_];
        if (next.at != start) return nullptr;
        ++next_overflow_;
        return &next;
    }

    void pop() {
        frames_.pop_back();
        if (frames_.empty()) {
            done_ = true;
            if (tracker_) root_end_ = tracker_->read;
        }
    }

    bool fail(JsonErrorKind kind, std::string message) {
        std::size_t offset = 0;
        if (tracker_) {
            const auto read = static_cast<std::size_t>(tracker_->read - tracker_->begin);
            if (at_ == At::Number)
                offset = tracker_->hit_end ? input_.size() - 1 : read - 2;
            else
                offset = read == 0 ? 0 : read - 1;
        }
        return fail_at(kind, std::move(message), offset);
    }

    bool enter() {
        if (++depth_ >= too_deep)
            return fail(JsonErrorKind::TooDeep, "objects and arrays are nested more than " + std::to_string(too_deep - 1) + " levels deep");
        return true;
    }

    // Where the next value goes.
    bool take(Target& t) {
        if (frames_.empty()) {
            t = root_;
            return true;
        }
        Frame& f = frames_.back();
        switch (f.mode) {
        case Mode::Record:
        case Mode::Map:
        case Mode::VariantObject: t = f.pending; return true;
        case Mode::RecordArray: {
            const auto& fields = f.schema->fields();
            if (f.seen >= fields.size())
                return fail(JsonErrorKind::WrongKind, f.schema->name() + " given as an array has more than " +
                                                          std::to_string(fields.size()) + " values");
            const Field& field = fields[f.seen++];
            t = Target{field.member(f.ptr), field.type, &field.key};
            return true;
        }
        case Mode::List: t = Target{f.type->append(f.ptr), f.type->inner, f.label}; return true;
        case Mode::Skip: t = Target{}; return true;
        }
        return true;
    }

    static void unwrap(Target& t) {
        while (t.type->kind == Kind::Optional) {
            t.ptr = t.type->emplace(t.ptr);
            t.type = t.type->inner;
        }
    }

    bool set_variant(const Target& t, std::string_view name) {
        const VariantSchema& variants = t.type->variants();
        for (std::size_t i = 0; i < variants.names.size(); ++i) {
            if (variants.names[i] == name) {
                t.type->set_index(t.ptr, static_cast<int>(i));
                return true;
            }
        }
        return fail(JsonErrorKind::UnknownVariant,
                    "unknown " + variants.name + " " + json_quote(name) + subject(t) + "; accepted names: " + variant_list(variants));
    }

    static std::string subject(const Target& t) { return t.label ? " for " + json_quote(*t.label) : std::string(); }

    bool wrong_kind(const Target& t, const std::string& found) {
        return fail(JsonErrorKind::WrongKind, "wrong kind of value" + subject(t) + ": expected " + describe_expected(*t.type) + ", found " + found);
    }

    bool out_of_range(const Target& t, const std::string& number) {
        return fail(JsonErrorKind::OutOfRange, "number " + number + subject(t) + " is out of range for " + describe_expected(*t.type));
    }

    static std::string number_text(double value) {
        char buffer[64];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
    }

    Target root_;
    const Tracker* tracker_;
    std::string_view input_;
    std::vector<Frame> frames_;
    int depth_ = 0;
    At at_ = At::Token;
    bool done_ = false;                // the root value is complete
    const char* root_end_ = nullptr;  // one past its last byte
    const std::vector<Overflow>* overflows_;  // sorted by offset
    std::size_t next_overflow_ = 0;
};

bool replay(const nlohmann::json& value, Reader& reader) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
    case T::null: return reader.null();
    case T::boolean: return reader.boolean(value.get<bool>());
    case T::number_integer: return reader.number_integer(value.get<std::int64_t>());
    case T::number_unsigned: return reader.number_unsigned(value.get<std::uint64_t>());
    case T::number_float: {
        static const std::string no_text;
        return reader.number_float(value.get<double>(), no_text);
    }
    case T::string: return reader.string(value.get_ref<const std::string&>());
    case T::binary: return reader.binary(value.get_binary());
    case T::object:
        if (!reader.start_object(value.size())) return false;
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!reader.key(it.key()) || !replay(it.value(), reader)) return false;
        return reader.end_object();
    case T::array:
        if (!reader.start_array(value.size())) return false;
        for (const auto& element : value)
            if (!replay(element, reader)) return false;
        return reader.end_array();
    case T::discarded: return reader.other("a discarded value");
    }
    return reader.other("an unknown value");
}

// A lexer of our own for the common case: well-formed input that the reader takes. It gives the
// reader exactly the events nlohmann's parser gives, and gives up at the first thing that is not
// plainly fine (a syntax error, a refused value, a number beyond the double range, a NUL byte), so
// the parser then reads again from the start and every failure is still its own, positions and all.
// nlohmann's lexer takes input a byte at a time through an adapter; this one takes strings in runs.
class DirectLexer {
public:
    DirectLexer(std::string_view input, Reader& reader) : p_(input.data()), end_(input.data() + input.size()), reader_(reader) {}

    // True when the whole input was one value the reader took, followed by whitespace only.
    bool run() {
        skip_whitespace();
        if (!value()) return false;
        skip_whitespace();
        return p_ == end_;
    }

private:
    void skip_whitespace() {
        while (p_ != end_ && is_whitespace(*p_)) ++p_;
    }

    bool value() {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object();
        case '[': return array();
        case '"': return string() && reader_.string(view_);
        case 't': return literal("true") && reader_.boolean(true);
        case 'f': return literal("false") && reader_.boolean(false);
        case 'n': return literal("null") && reader_.null();
        default: return number();
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
        p_ += word.size();
        return true;
    }

    bool object() {
        ++p_;
        if (!reader_.start_object(static_cast<std::size_t>(-1))) return false;
        skip_whitespace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return reader_.end_object();
        }
        for (;;) {
            if (p_ == end_ || *p_ != '"' || !string() || !reader_.key(view_)) return false;
            skip_whitespace();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_whitespace();
            if (!value()) return false;
            skip_whitespace();
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return reader_.end_object();
            }
            if (*p_ != ',') return false;
            ++p_;
            skip_whitespace();
        }
    }

    bool array() {
        ++p_;
        if (!reader_.start_array(static_cast<std::size_t>(-1))) return false;
        skip_whitespace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return reader_.end_array();
        }
        for (;;) {
            if (!value()) return false;
            skip_whitespace();
            if (p_ == end_) return false;
            if (*p_ == ']') {
                ++p_;
                return reader_.end_array();
            }
            if (*p_ != ',') return false;
            ++p_;
            skip_whitespace();
        }
    }

    static bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

    // Whether any of the eight bytes is below 0x20, at or above 0x80, a quote or a backslash.
    static bool word_needs_care(std::uint64_t word) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        const auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        return ((word & highs) | ((word - ones * 0x20) & ~word & highs) | zero_byte(word ^ (ones * '"')) |
                zero_byte(word ^ (ones * '\\'))) != 0;
    }

    // Reads a string into view_: a view of the input while it holds no escape, else of text_ with the
    // escapes decoded. UTF-8 is checked exactly as nlohmann's lexer checks it.
    bool string() {
        ++p_;
        const char* start = p_;
        bool copied = false;
        for (;;) {
            const char* run = p_;
            while (end_ - p_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p_, 8);
                if (word_needs_care(word)) break;
                p_ += 8;
            }
            while (p_ != end_ && plain_byte(static_cast<unsigned char>(*p_))) ++p_;
            if (copied) text_.append(run, p_);
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                view_ = copied ? std::string_view(text_) : std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!copied) {
                    text_.assign(start, p_);
                    copied = true;
                }
                if (!escape()) return false;
            } else if (c >= 0x80) {
                const char* sequence = p_;
                if (!utf8_sequence()) return false;
                if (copied) text_.append(sequence, p_);
            } else {
                return false;  // a control character
            }
        }
    }

    bool utf8_sequence() {
        const auto* u = reinterpret_cast<const unsigned char*>(p_);
        const auto left = end_ - p_;
        const auto in = [&](std::ptrdiff_t i, unsigned lo, unsigned hi) { return i < left && u[i] >= lo && u[i] <= hi; };
        std::ptrdiff_t length = 0;
        if (u[0] >= 0xC2 && u[0] <= 0xDF) length = in(1, 0x80, 0xBF) ? 2 : 0;
        else if (u[0] == 0xE0) length = in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        else if ((u[0] >= 0xE1 && u[0] <= 0xEC) || u[0] == 0xEE || u[0] == 0xEF) length = in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        else if (u[0] == 0xED) length = in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
        else if (u[0] == 0xF0) length = in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        else if (u[0] >= 0xF1 && u[0] <= 0xF3) length = in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        else if (u[0] == 0xF4) length = in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        if (length == 0) return false;
        p_ += length;
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            std::uint32_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
            out = out << 4 | digit;
        }
        return true;
    }

    bool escape() {
        ++p_;
        if (p_ == end_) return false;
        const char c = *p_++;
        switch (c) {
        case '"': text_ += '"'; return true;
        case '\\': text_ += '\\'; return true;
        case '/': text_ += '/'; return true;
        case 'b': text_ += '\b'; return true;
        case 'f': text_ += '\f'; return true;
        case 'n': text_ += '\n'; return true;
        case 'r': text_ += '\r'; return true;
        case 't': text_ += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate without its high one
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(code);
        return true;
    }

    void append_utf8(std::uint32_t code) {
        if (code < 0x80) {
            text_ += static_cast<char>(code);
        } else if (code < 0x800) {
            text_ += static_cast<char>(0xC0 | (code >> 6));
            text_ += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text_ += static_cast<char>(0xE0 | (code >> 12));
            text_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text_ += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text_ += static_cast<char>(0xF0 | (code >> 18));
            text_ += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            text_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text_ += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // JSON's number grammar; integers that fit 64 bits are integers, the rest doubles, as the
    // parser classifies them.
    bool number() {
        const char* start = p_;
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_ || !digit(*p_)) return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (integer) {
            if (negative) {
                std::int64_t value = 0;
                auto [at, ec] = std::from_chars(start, p_, value);
                if (ec == std::errc{} && at == p_) return reader_.number_integer(value);
            } else {
                std::uint64_t value = 0;
                auto [at, ec] = std::from_chars(start, p_, value);
                if (ec == std::errc{} && at == p_) return reader_.number_unsigned(value);
            }
        }
        double value = 0;
        auto [at, ec] = std::from_chars(start, p_, value);
        if (ec != std::errc{} || at != p_ || !std::isfinite(value)) return false;  // the parser reports the overflow
        text_.assign(start, p_);
        return reader_.number_float(value, text_);
    }

    const char* p_;
    const char* end_;
    Reader& reader_;
    std::string text_;       // a decoded string or a number's text, reused
    std::string_view view_;  // the last string or key
};

// The lexer takes a NUL byte for the end of the input, so a value followed by one and anything
// else parses. A NUL is never valid JSON: inside a string the lexer refuses it, and between
// tokens it would have ended a value that is not complete. So after a complete value the first
// NUL is the first byte after it that is not whitespace.
std::optional<JsonError> nul_after_value(std::string_view bytes, void* target, const Type& type) {
    const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
    if (!nul) return std::nullopt;
    Tracker tracker{bytes.data(), bytes.data(), false};
    Reader reader(target, type, &tracker, bytes);
    reader.fail_at(JsonErrorKind::TrailingCharacters, "unexpected characters after the value",
                   static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()));
    return std::move(reader.error);
}

// Reads a copy in which every number beyond the double range is blanked out; the reader refuses
// such a number wherever its value is not skipped. Only taken when the plain read stopped at one.
std::optional<JsonError> read_with_overflows(std::string_view bytes, void* target, const Type& type) {
    std::string copy(bytes);
    const std::vector<Overflow> overflows = blank_overflowing_numbers(copy);
    const char* begin = copy.data();
    Tracker tracker{begin, begin, false};
    Reader reader(target, type, &tracker, copy, &overflows);
    const bool ok = nlohmann::json::sax_parse(TrackingIterator(begin, &tracker), TrackingIterator(begin + copy.size(), &tracker),
                                              &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
    if (ok) return nul_after_value(copy, target, type);
    if (!reader.error) reader.fail_at(JsonErrorKind::Syntax, "syntax error", static_cast<std::size_t>(tracker.read - begin));
    return std::move(reader.error);
}

}  // namespace

namespace {

// The lexer would skip a byte order mark silently; it is not whitespace.
std::optional<JsonError> byte_order_mark(std::string_view bytes, void* target, const Type& type) {
    if (!bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Reader reader(target, type, nullptr, bytes);
    reader.fail_at(JsonErrorKind::Syntax, "syntax error: a byte order mark is not allowed", 0);
    reader.error->line = reader.error->column = 1;
    return std::move(reader.error);
}

}  // namespace

std::optional<JsonError> read_bytes(std::string_view bytes, void* target, const Type& type) {
    if (auto error = byte_order_mark(bytes, target, type)) return error;
    {
        Reader reader(target, type, nullptr, bytes);
        if (DirectLexer(bytes, reader).run()) return std::nullopt;
    }
    return read_bytes_by_parser(bytes, target, type);
}

std::optional<JsonError> read_bytes_by_parser(std::string_view bytes, void* target, const Type& type) {
    if (auto error = byte_order_mark(bytes, target, type)) return error;
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    {
        // Plain pointers keep the lexer's inner loop tight; positions are only needed on failure.
        Reader reader(target, type, nullptr, bytes);
        if (nlohmann::json::sax_parse(begin, end, &reader, nlohmann::json::input_format_t::json, /*strict=*/true))
            return nul_after_value(bytes, target, type);
        if (reader.overflow_skipped) return read_with_overflows(bytes, target, type);
    }
    // The same bytes give the same events and so the same failure: read again, this time tracking
    // how far the lexer got.
    Tracker tracker{begin, begin, false};
    Reader reader(target, type, &tracker, bytes);
    const bool ok = nlohmann::json::sax_parse(TrackingIterator(begin, &tracker), TrackingIterator(end, &tracker), &reader,
                                              nlohmann::json::input_format_t::json, /*strict=*/true);
    if (ok || !reader.error)
        reader.fail_at(JsonErrorKind::Syntax, "syntax error", static_cast<std::size_t>(tracker.read - begin));
    return std::move(reader.error);
}

std::optional<JsonError> read_value(const nlohmann::json& value, void* target, const Type& type) {
    Reader reader(target, type, nullptr, {});
    if (!replay(value, reader)) {
        if (!reader.error) reader.fail_at(JsonErrorKind::Syntax, "unreadable value", 0);
        return std::move(reader.error);
    }
    return std::nullopt;
}

}  // namespace yurn::json::detail

namespace yurn::json {

namespace {

// Builds the value as nlohmann's own parser does, but stops at the first object or array one
// level deeper than kNestingLimit.
class BoundedBuilder {
public:
    explicit BoundedBuilder(nlohmann::json& out) : dom_(out, /*allow_exceptions=*/false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(std::int64_t v) { return dom_.number_integer(v); }
    bool number_unsigned(std::uint64_t v) { return dom_.number_unsigned(v); }
    bool number_float(double v, const std::string& text) { return dom_.number_float(v, text); }
    bool string(std::string& v) { return dom_.string(v); }
    bool binary(nlohmann::json::binary_t& v) { return dom_.binary(v); }
    bool key(std::string& v) { return dom_.key(v); }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool end_object() { return --depth_, dom_.end_object(); }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() { return --depth_, dom_.end_array(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool enter() { return ++depth_ <= kNestingLimit; }

    nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom_;
    int depth_ = 0;
};

}  // namespace

nlohmann::json parse_bounded(std::string_view text) {
    // The lexer would end the input at a NUL byte, which is never valid JSON.
    if (text.find('\0') != std::string_view::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
    nlohmann::json value;
    BoundedBuilder builder(value);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, /*strict=*/true))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return value;
}

}  // namespace yurn::json
