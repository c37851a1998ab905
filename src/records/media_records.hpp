#pragma once
// Saved items of the GIF and meme picker.

#include <string>
#include <string_view>
#include <vector>

#include "records/json.hpp"

namespace yurn {

// The catalogue an item comes from.
enum class MediaKind { Gifs, Memes };
const json::VariantSchema& json_variants(const MediaKind*);

// One saved item; the pair of kind and slug identifies it.
struct Reference {
    std::string slug;
    MediaKind kind = MediaKind::Gifs;

    bool operator==(const Reference&) const = default;
};
const json::RecordSchema& json_record(const Reference*);

// Appends `"key":[{"slug":...,"kind":...},...]`, one member of an object being written.
void write_reference_list(std::string& out, std::string_view key, const std::vector<Reference>& references);

}  // namespace yurn
