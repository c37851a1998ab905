#include "records/json.hpp"

#include <cstdio>
#include <cstdlib>

namespace yurn {

std::string JsonError::describe() const {
    if (line == 0) return message;
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

namespace json {

namespace {

// The seen-set of a record being read is one 64-bit mask.
constexpr std::size_t max_fields = 64;

[[noreturn]] void bad_schema(const std::string& record, const std::string& why) {
    std::fprintf(stderr, "JSON record %s: %s\n", record.c_str(), why.c_str());
    std::abort();
}

}  // namespace

RecordSchema::RecordSchema(std::string name, std::initializer_list<Field> fields, Unknown unknown)
    : name_(std::move(name)), fields_(fields), unknown_(unknown) {
    if (fields_.size() > max_fields) bad_schema(name_, "more than 64 keys");
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        if (!f.type || !f.member) bad_schema(name_, "key \"" + f.key + "\" has no member");
        if (f.field_class == Class::Optional && f.type->kind != Kind::Optional)
            bad_schema(name_, "optional key \"" + f.key + "\" needs a std::optional member");
        if (f.field_class == Class::Defaulted && (!f.set_default || f.type->kind == Kind::Optional))
            bad_schema(name_, "defaulted key \"" + f.key + "\" needs a default and a member that is not std::optional");
        for (std::size_t j = 0; j < i; ++j)
            if (fields_[j].key == f.key) bad_schema(name_, "key \"" + f.key + "\" declared twice");
    }
}

int RecordSchema::find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].key == key) return static_cast<int>(i);
    return -1;
}

std::string RecordSchema::key_list() const {
    std::string out;
    for (const Field& f : fields_) {
        if (!out.empty()) out += ", ";
        out += '"';
        out += f.key;
        out += '"';
    }
    return out;
}

const Type& text_type() {
    static const Type type{.kind = Kind::Text};
    return type;
}
const Type& path_type() {
    static const Type type{.kind = Kind::Path};
    return type;
}
const Type& flag_type() {
    static const Type type{.kind = Kind::Flag};
    return type;
}
const Type& i64_type() {
    static const Type type{.kind = Kind::I64};
    return type;
}
const Type& u64_type() {
    static const Type type{.kind = Kind::U64};
    return type;
}
const Type& u32_type() {
    static const Type type{.kind = Kind::U32};
    return type;
}
const Type& f32_type() {
    static const Type type{.kind = Kind::F32};
    return type;
}

}  // namespace json
}  // namespace yurn
