#include "records/media_records.hpp"

namespace yurn {

const json::VariantSchema& json_variants(const MediaKind*) {
    static const json::VariantSchema schema{"MediaKind", {"Gifs", "Memes"}};
    return schema;
}

const json::RecordSchema& json_record(const Reference*) {
    static const json::RecordSchema schema{"Reference", {
        json::required<&Reference::slug>("slug"),
        json::required<&Reference::kind>("kind"),
    }};
    return schema;
}

void write_reference_list(std::string& out, std::string_view key, const std::vector<Reference>& references) {
    json::append_string(out, key);
    out += ':';
    // Nothing in a reference can fail to write.
    (void)json::detail::write(out, &references, json::type_of<std::vector<Reference>>(), json::detail::Layout::Compact);
}

}  // namespace yurn
