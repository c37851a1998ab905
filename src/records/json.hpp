#pragma once
// The strict JSON record reader and the record writers.
//
// A record is a plain struct plus one field list, declared once beside the struct:
//
//     struct Release { std::string version; std::uint64_t size = 0; };
//     const json::RecordSchema& json_record(const Release*);          // in the header
//
//     const json::RecordSchema& json_record(const Release*) {         // in the .cpp
//         static const json::RecordSchema schema{"Release", {
//             json::required<&Release::version>("version"),
//             json::defaulted<&Release::size>("size", 0),
//         }, json::Unknown::Refuse};
//         return schema;
//     }
//
// The kind of every key follows from its member's type: std::string (text), std::filesystem::path
// (file path, UTF-8), bool (flag), std::int64_t, std::uint64_t, std::uint32_t, float (32-bit float),
// an enum with `json_variants` (variant name), std::optional<X>, std::vector<X> (list),
// std::map<std::string, X> (text map) and any type with `json_record` (nested record). The one
// field list drives the reader from bytes, the reader from a parsed value and both writers, so the
// templates here stay thin and the work happens in json_read.cpp and json_write.cpp.

#include <cstddef>
#include <cstdint>
#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace yurn {

enum class JsonErrorKind {
    EndOfInput,
    Syntax,
    WrongKind,
    OutOfRange,
    MissingKey,
    DuplicateKey,
    UnknownKey,
    UnknownVariant,
    TooDeep,
    TrailingCharacters,
};

// Why a read failed. Line and column (1-based, in bytes) say where reading stopped; both are 0 for
// reads from an already parsed value.
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    JsonErrorKind kind = JsonErrorKind::Syntax;

    std::string describe() const;
};

namespace json {

// The deepest nesting of objects and arrays accepted in anything read, the outermost counting as
// level 1: one level more fails as too deep. Every reader of outside JSON keeps to it, so no value
// deeper than this is ever built, copied or walked.
inline constexpr int kNestingLimit = 127;

// Parses outside JSON text (a stream message, an answer body) into a value; the value is discarded
// when the text is not one JSON value or nests deeper than kNestingLimit.
nlohmann::json parse_bounded(std::string_view text);

enum class Kind : std::uint8_t {
    Text,
    Path,
    Flag,
    I64,
    U64,
    U32,
    F32,
    Variant,
    Optional,
    List,
    Map,
    Record,
    Null,  // only the literal null: the value inside a variant given as {"Name": null}
};

enum class Class : std::uint8_t { Required, Optional, Defaulted };

// What a record does with a key it does not declare.
enum class Unknown : std::uint8_t { Skip, Refuse };

// How the compact and indented writers show an absent optional value.
enum class WhenAbsent : std::uint8_t { WriteNull, LeaveOut };

class RecordSchema;

// The names of an enum's variants, in the order of its values 0, 1, 2, ...
struct VariantSchema {
    std::string name;
    std::vector<std::string> names;
};

// How to reach and build a value of one C++ type; made by type_of<T>() only.
struct Type {
    Kind kind = Kind::Text;
    const Type* inner = nullptr;  // Optional, List, Map
    const RecordSchema& (*record)() = nullptr;
    const VariantSchema& (*variants)() = nullptr;
    int (*get_index)(const void*) = nullptr;
    void (*set_index)(void*, int) = nullptr;
    void* (*emplace)(void*) = nullptr;             // Optional: make present (value-initialised)
    void (*reset)(void*) = nullptr;                // Optional: make absent
    const void* (*value)(const void*) = nullptr;   // Optional: the value, or nullptr
    void (*clear)(void*) = nullptr;                // List, Map
    void* (*append)(void*) = nullptr;              // List: a new element at the end
    std::size_t (*size)(const void*) = nullptr;    // List
    const void* (*at)(const void*, std::size_t) = nullptr;  // List
    void* (*entry)(void*, std::string_view) = nullptr;      // Map: the value under a key, reset
    void (*each)(const void*, void* context, bool (*visit)(void*, const std::string&, const void*)) = nullptr;
};

struct Field {
    std::string key;
    Class field_class = Class::Required;
    WhenAbsent when_absent = WhenAbsent::WriteNull;
    const Type* type = nullptr;
    void* (*member)(void* record) = nullptr;
    void (*set_default)(void* member, const void* value) = nullptr;
    std::shared_ptr<const void> default_value;  // nullptr: the value-initialised member

    const void* member_of(const void* record) const { return member(const_cast<void*>(record)); }
};

class RecordSchema {
public:
    RecordSchema(std::string name, std::initializer_list<Field> fields, Unknown unknown = Unknown::Skip);

    const std::string& name() const { return name_; }
    const std::vector<Field>& fields() const { return fields_; }
    Unknown unknown() const { return unknown_; }
    // The index of the field with exactly this key, or -1.
    int find(std::string_view key) const;
    // "\"a\", \"b\"": the accepted keys, for failure descriptions.
    std::string key_list() const;

private:
    std::string name_;
    std::vector<Field> fields_;
    Unknown unknown_;
};

template <class T>
concept Described = requires(const T* p) {
    { json_record(p) } -> std::same_as<const RecordSchema&>;
};

template <class T>
concept Enumerated = std::is_enum_v<T> && requires(const T* p) {
    { json_variants(p) } -> std::same_as<const VariantSchema&>;
};

const Type& text_type();
const Type& path_type();
const Type& flag_type();
const Type& i64_type();
const Type& u64_type();
const Type& u32_type();
const Type& f32_type();

template <class T>
struct TypeOf;

template <class T>
const Type& type_of() {
    return TypeOf<std::remove_cv_t<T>>::get();
}

template <> struct TypeOf<std::string> { static const Type& get() { return text_type(); } };
template <> struct TypeOf<std::filesystem::path> { static const Type& get() { return path_type(); } };
template <> struct TypeOf<bool> { static const Type& get() { return flag_type(); } };
template <> struct TypeOf<std::int64_t> { static const Type& get() { return i64_type(); } };
template <> struct TypeOf<std::uint64_t> { static const Type& get() { return u64_type(); } };
template <> struct TypeOf<std::uint32_t> { static const Type& get() { return u32_type(); } };
template <> struct TypeOf<float> { static const Type& get() { return f32_type(); } };

template <class X>
struct TypeOf<std::optional<X>> {
    using O = std::optional<X>;
    static const Type& get() {
        static const Type type{.kind = Kind::Optional,
                               .inner = &type_of<X>(),
                               .emplace = [](void* p) -> void* { return &static_cast<O*>(p)->emplace(); },
                               .reset = [](void* p) { static_cast<O*>(p)->reset(); },
                               .value = [](const void* p) -> const void* {
                                   auto& o = *static_cast<const O*>(p);
                                   return o ? &*o : nullptr;
                               }};
        return type;
    }
};

template <class X>
struct TypeOf<std::vector<X>> {
    static_assert(!std::is_same_v<X, bool>, "a list of flags needs a container other than std::vector<bool>");
    using V = std::vector<X>;
    static const Type& get() {
        static const Type type{.kind = Kind::List,
                               .inner = &type_of<X>(),
                               .clear = [](void* p) { static_cast<V*>(p)->clear(); },
                               .append = [](void* p) -> void* { return &static_cast<V*>(p)->emplace_back(); },
                               .size = [](const void* p) { return static_cast<const V*>(p)->size(); },
                               .at = [](const void* p, std::size_t i) -> const void* {
                                   return &(*static_cast<const V*>(p))[i];
                               }};
        return type;
    }
};

template <class X>
struct TypeOf<std::map<std::string, X>> {
    using M = std::map<std::string, X>;
    static const Type& get() {
        static const Type type{
            .kind = Kind::Map,
            .inner = &type_of<X>(),
            .clear = [](void* p) { static_cast<M*>(p)->clear(); },
            .entry = [](void* p, std::string_view key) -> void* {
                auto [it, inserted] = static_cast<M*>(p)->try_emplace(std::string(key));
                if (!inserted) it->second = X{};
                return &it->second;
            },
            .each = [](const void* p, void* context, bool (*visit)(void*, const std::string&, const void*)) {
                for (const auto& [key, value] : *static_cast<const M*>(p))
                    if (!visit(context, key, &value)) return;
            }};
        return type;
    }
};

template <Described R>
struct TypeOf<R> {
    static const Type& get() {
        // The schema is fetched lazily so that records may nest in any order.
        static const Type type{.kind = Kind::Record,
                               .record = []() -> const RecordSchema& { return json_record(static_cast<const R*>(nullptr)); }};
        return type;
    }
};

template <Enumerated E>
struct TypeOf<E> {
    static const Type& get() {
        static const Type type{
            .kind = Kind::Variant,
            .variants = []() -> const VariantSchema& { return json_variants(static_cast<const E*>(nullptr)); },
            .get_index = [](const void* p) { return static_cast<int>(*static_cast<const E*>(p)); },
            .set_index = [](void* p, int i) { *static_cast<E*>(p) = static_cast<E>(i); }};
        return type;
    }
};

namespace detail {

template <auto M>
struct Member;

template <class C, class T, T C::*M>
struct Member<M> {
    using Class = C;
    using Value = T;
    static void* at(void* record) { return &(static_cast<C*>(record)->*M); }
};

template <class T>
inline constexpr bool is_optional = false;
template <class X>
inline constexpr bool is_optional<std::optional<X>> = true;

template <auto M>
Field field(std::string key, Class field_class, WhenAbsent when_absent) {
    using T = typename Member<M>::Value;
    return Field{std::move(key), field_class, when_absent, &type_of<T>(), &Member<M>::at, nullptr, nullptr};
}

}  // namespace detail

// A key that must be present. With a std::optional member the key must still be there, null allowed.
template <auto M>
Field required(std::string key) {
    return detail::field<M>(std::move(key), Class::Required, WhenAbsent::WriteNull);
}

// A key whose absence and null both mean absent.
template <auto M>
Field optional(std::string key, WhenAbsent when_absent = WhenAbsent::WriteNull) {
    static_assert(detail::is_optional<typename detail::Member<M>::Value>, "an optional key needs a std::optional member");
    return detail::field<M>(std::move(key), Class::Optional, when_absent);
}

// A key that takes its kind's empty value (false, 0, empty text, list or map) when missing; null is refused.
template <auto M>
Field defaulted(std::string key) {
    using T = typename detail::Member<M>::Value;
    Field f = detail::field<M>(std::move(key), Class::Defaulted, WhenAbsent::WriteNull);
    f.set_default = [](void* member, const void*) { *static_cast<T*>(member) = T{}; };
    return f;
}

// A key that takes `value` when missing; null is refused.
template <auto M, class V>
Field defaulted(std::string key, V value) {
    using T = typename detail::Member<M>::Value;
    Field f = detail::field<M>(std::move(key), Class::Defaulted, WhenAbsent::WriteNull);
    f.default_value = std::make_shared<const T>(T(std::move(value)));
    f.set_default = [](void* member, const void* v) { *static_cast<T*>(member) = *static_cast<const T*>(v); };
    return f;
}

namespace detail {

std::optional<JsonError> read_bytes(std::string_view bytes, void* target, const Type& type);
// The same reading through nlohmann's lexer alone, which read_bytes falls back on; for comparing the two.
std::optional<JsonError> read_bytes_by_parser(std::string_view bytes, void* target, const Type& type);
std::optional<JsonError> read_value(const nlohmann::json& value, void* target, const Type& type);

enum class Layout { Compact, Indented };
// Appends the JSON of the value; fails only on a file path that is not UTF-8 or a float that is not finite.
Status write(std::string& out, const void* value, const Type& type, Layout layout, int level = 0);

}  // namespace detail

// Appends `text` as a JSON string with the escapes of the compact writer.
void append_string(std::string& out, std::string_view text);

}  // namespace json

// Reads a record from the complete buffer; only whitespace may surround it.
template <json::Described R>
Result<R, JsonError> read_json(std::string_view bytes) {
    R record{};
    if (auto error = json::detail::read_bytes(bytes, &record, json::type_of<R>())) return Failure<JsonError>{std::move(*error)};
    return record;
}

// Guards against a parsed value silently converting to text: use read_json_value.
template <json::Described R, class J>
    requires std::same_as<J, nlohmann::json>
Result<R, JsonError> read_json(const J&) = delete;

// Reads a record from a value that was already parsed (a member of a stream event), by the same rules.
template <json::Described R>
Result<R, JsonError> read_json_value(const nlohmann::json& value) {
    R record{};
    if (auto error = json::detail::read_value(value, &record, json::type_of<R>())) return Failure<JsonError>{std::move(*error)};
    return record;
}

// Reads an array of records; one bad element fails the whole list.
template <json::Described R>
Result<std::vector<R>, JsonError> read_json_list(std::string_view bytes) {
    std::vector<R> list;
    if (auto error = json::detail::read_bytes(bytes, &list, json::type_of<std::vector<R>>())) return Failure<JsonError>{std::move(*error)};
    return list;
}

template <json::Described R, class J>
    requires std::same_as<J, nlohmann::json>
Result<std::vector<R>, JsonError> read_json_list(const J& value) {
    std::vector<R> list;
    if (auto error = json::detail::read_value(value, &list, json::type_of<std::vector<R>>())) return Failure<JsonError>{std::move(*error)};
    return list;
}

// The compact form: no spaces or line breaks, keys in declaration order, absent optionals as null
// (unless the field leaves them out).
template <class T>
Result<std::string> write_json(const T& value) {
    std::string out;
    if (auto status = json::detail::write(out, &value, json::type_of<T>(), json::detail::Layout::Compact); !status)
        return fail(status.error());
    return out;
}

// The indented form of the settings file: two spaces per level, ": " after keys, [] and {} when empty.
template <class T>
Result<std::string> write_json_pretty(const T& value) {
    std::string out;
    if (auto status = json::detail::write(out, &value, json::type_of<T>(), json::detail::Layout::Indented); !status)
        return fail(status.error());
    return out;
}

// One value of a request body built as a key-value map.
using JsonScalar = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::string>;

// A compact object of the members in ascending byte order of their keys.
std::string write_json_map(const std::map<std::string, JsonScalar>& members);

}  // namespace yurn
