// The record writers: compact for everything sent or stored, indented for the settings file.

#include <charconv>
#include <cmath>

#include "records/json.hpp"

namespace yurn {
namespace json {
namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t length = 0;
        std::uint32_t min = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (s.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

template <class N>
void append_number(std::string& out, N value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void newline(std::string& out, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

struct MapWriter {
    std::string& out;
    const Type& type;
    detail::Layout layout;
    int level;
    bool first = true;
    Status status;
};

}  // namespace

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run of bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

namespace detail {

Status write(std::string& out, const void* value, const Type& type, Layout layout, int level) {
    const bool indented = layout == Layout::Indented;
    switch (type.kind) {
    case Kind::Text: append_string(out, *static_cast<const std::string*>(value)); return {};
    case Kind::Path: {
        const std::string& native = static_cast<const std::filesystem::path*>(value)->native();
        if (!valid_utf8(native)) return fail("A file path is not valid UTF-8.");
        append_string(out, native);
        return {};
    }
    case Kind::Flag: out += *static_cast<const bool*>(value) ? "true" : "false"; return {};
    case Kind::I64: append_number(out, *static_cast<const std::int64_t*>(value)); return {};
    case Kind::U64: append_number(out, *static_cast<const std::uint64_t*>(value)); return {};
    case Kind::U32: append_number(out, *static_cast<const std::uint32_t*>(value)); return {};
    case Kind::F32: {
        const float f = *static_cast<const float*>(value);
        if (!std::isfinite(f)) return fail("A number is not finite.");
        append_number(out, f);  // the shortest text that reads back as the same float
        return {};
    }
    case Kind::Variant: {
        const VariantSchema& variants = type.variants();
        const int index = type.get_index(value);
        if (index < 0 || static_cast<std::size_t>(index) >= variants.names.size())
            return fail("A " + variants.name + " holds no named variant.");
        append_string(out, variants.names[static_cast<std::size_t>(index)]);
        return {};
    }
    case Kind::Optional: {
        const void* inner = type.value(value);
        if (!inner) {
            out += "null";
            return {};
        }
        return write(out, inner, *type.inner, layout, level);
    }
    case Kind::List: {
        const std::size_t size = type.size(value);
        if (size == 0) {
            out += "[]";
            return {};
        }
        out += '[';
        for (std::size_t i = 0; i < size; ++i) {
            if (i > 0) out += ',';
            if (indented) newline(out, level + 1);
            if (auto status = write(out, type.at(value, i), *type.inner, layout, level + 1); !status) return status;
        }
        if (indented) newline(out, level);
        out += ']';
        return {};
    }
    case Kind::Map: {
        MapWriter writer{out, *type.inner, layout, level, true, {}};
        out += '{';
        type.each(value, &writer, [](void* context, const std::string& key, const void* entry) {
            auto& w = *static_cast<MapWriter*>(context);
            if (!w.first) w.out += ',';
            w.first = false;
            const bool indented = w.layout == Layout::Indented;
            if (indented) newline(w.out, w.level + 1);
            append_string(w.out, key);
            w.out += indented ? ": " : ":";
            w.status = write(w.out, entry, w.type, w.layout, w.level + 1);
            return w.status.ok();
        });
        if (!writer.status) return writer.status;
        if (indented && !writer.first) newline(out, level);
        out += '}';
        return {};
    }
    case Kind::Record: {
        const RecordSchema& schema = type.record();
        out += '{';
        bool first = true;
        for (const Field& field : schema.fields()) {
            const void* member = field.member_of(value);
            if (field.when_absent == WhenAbsent::LeaveOut && field.type->kind == Kind::Optional && !field.type->value(member))
                continue;
            if (!first) out += ',';
            first = false;
            if (indented) newline(out, level + 1);
            append_string(out, field.key);
            out += indented ? ": " : ":";
            if (auto status = write(out, member, *field.type, layout, level + 1); !status) return status;
        }
        if (indented && !first) newline(out, level);
        out += '}';
        return {};
    }
    case Kind::Null: out += "null"; return {};
    }
    return {};
}

}  // namespace detail
}  // namespace json

std::string write_json_map(const std::map<std::string, JsonScalar>& members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (out.size() > 1) out += ',';
        json::append_string(out, key);
        out += ':';
        std::visit(
            [&out](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::nullptr_t>)
                    out += "null";
                else if constexpr (std::is_same_v<V, bool>)
                    out += v ? "true" : "false";
                else if constexpr (std::is_same_v<V, std::string>)
                    json::append_string(out, v);
                else
                    json::append_number(out, v);
            },
            value);
    }
    out += '}';
    return out;
}

}  // namespace yurn
