#pragma once
// Shared by the text engine and the painter renderer only; includes Qt.

#include <QFont>
#include <QTextLayout>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "toolkit/text_engine.hpp"

namespace yurn::ui {

// The font a run is shaped in; whatever measures words apart from the engine must use it too.
QFont engine_font(const TextRun& t);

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
        std::uint64_t key = 0;
        std::size_t bytes = 0;  // what the entry is thought to hold, layout included
    };

    explicit Impl(std::size_t max_bytes) : max_bytes(max_bytes) {}

    // Laid out with lines at most `width` wide (infinite: unlimited), lines at x = 0. The entry
    // stays valid until the next call.
    const Entry& get(const TextRun& text, float width);
    void clear();

    // Least recently used entries go first once either limit is passed; the newest entry always stays.
    static constexpr std::size_t kMaxEntries = 16384;
    std::size_t max_bytes;
    std::size_t bytes = 0;
    std::list<Entry> recent;  // most recently used first
    std::unordered_map<std::uint64_t, std::list<Entry>::iterator> index;
};

}  // namespace yurn::ui
