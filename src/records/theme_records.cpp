#include "records/theme_records.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace yurn {
namespace {

// The engine reads a colour as a list of floats; the length is checked afterwards, because the
// record engine's array form of a record would also let an object with four keys through.
using ChannelLists = std::map<std::string, std::vector<float>>;

struct ThemeDocument {
    std::string name;
    ChannelLists colors;
    ThemeSvgMap svg;
};

const json::RecordSchema& json_record(const ThemeDocument*) {
    static const json::RecordSchema schema{"theme", {
        json::defaulted<&ThemeDocument::name>("name"),
        json::defaulted<&ThemeDocument::colors>("colors"),
        json::defaulted<&ThemeDocument::svg>("svg"),
    }, json::Unknown::Refuse};
    return schema;
}

Result<ThemeColors, JsonError> to_channels(const ChannelLists& lists) {
    ThemeColors colors;
    for (const auto& [token, channels] : lists) {
        if (channels.size() != 4) {
            std::string quoted;
            json::append_string(quoted, token);
            const std::string count = channels.size() < 4 ? std::to_string(channels.size()) : "more than 4";
            return Failure<JsonError>{JsonError{"the colour " + quoted + " has " + count + " values; expected exactly 4",
                                                0, 0, JsonErrorKind::WrongKind}};
        }
        colors.emplace_hint(colors.end(), token, ThemeChannels{channels[0], channels[1], channels[2], channels[3]});
    }
    return colors;
}

// The engine also takes a record as an array of its values; a theme document is an object only.
std::optional<JsonError> refuse_array_form(std::string_view bytes) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (const char c : bytes) {
        if (c == '\n') {
            ++line;
            column = 1;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++column;
        } else if (c == '[') {
            return JsonError{"wrong kind of value: expected an object (theme), found an array", line, column,
                             JsonErrorKind::WrongKind};
        } else {
            break;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<ThemeFile, JsonError> read_theme_file(std::string_view bytes) {
    if (auto error = refuse_array_form(bytes)) return Failure<JsonError>{std::move(*error)};
    auto document = read_json<ThemeDocument>(bytes);
    if (!document) return Failure<JsonError>{std::move(document.error())};
    auto colors = to_channels(document->colors);
    if (!colors) return Failure<JsonError>{std::move(colors.error())};
    return ThemeFile{std::move(document->name), std::move(*colors), std::move(document->svg)};
}

Result<ThemeColors, JsonError> read_theme_colors(std::string_view bytes) {
    ChannelLists lists;
    if (auto error = json::detail::read_bytes(bytes, &lists, json::type_of<ChannelLists>())) return Failure<JsonError>{std::move(*error)};
    return to_channels(lists);
}

Result<ThemeSvgMap, JsonError> read_theme_svg(std::string_view bytes) {
    ThemeSvgMap svg;
    if (auto error = json::detail::read_bytes(bytes, &svg, json::type_of<ThemeSvgMap>())) return Failure<JsonError>{std::move(*error)};
    return svg;
}

}  // namespace yurn
