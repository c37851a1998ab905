#pragma once
// Shared by the text engine and the painter renderer only; includes Qt.

#include <QTextLayout>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "toolkit/text_engine.hpp"

namespace yurn::ui {

struct TextEngine::Impl {
    struct Entry {
        std::string content;
        std::string family;
        FontWeight weight;
        float size;
        float line_height;
        Wrapping wrapping;
        float width;
        std::unique_ptr<QTextLayout> layout;
        Size measured;
    };

    // Laid out with lines at most `width` wide (infinite: unlimited), lines at x = 0.
    const Entry& get(const TextRun& text, float width);

    // Past this many entries the cache starts over; a long chat stays well below it.
    static constexpr std::size_t kMaxEntries = 16384;
    std::unordered_map<std::uint64_t, Entry> entries;
};

}  // namespace yurn::ui
