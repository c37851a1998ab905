#pragma once
// Text measuring and shaping on Qt (QTextLayout), with a cache of laid-out text keyed by
// (text, font, size, line height, wrapping, width) and capped in bytes. Needs the toolkit's event loop object to exist.

#include <cstddef>
#include <memory>
#include <string>

#include "toolkit/text.hpp"
#include "util/result.hpp"

namespace yurn::ui {

class TextEngine final : public TextMeasure {
public:
    // Past this many bytes (an estimate that counts the shaped layouts) the least recently used
    // layouts are dropped: each edit of a long value would otherwise keep a full copy.
    static constexpr std::size_t kDefaultCacheBytes = std::size_t{64} << 20;

    explicit TextEngine(std::size_t max_cache_bytes = kDefaultCacheBytes);
    ~TextEngine() override;
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    // Registers a font file (a path or a resource path) with the process's font database.
    static Status load_font_file(const std::string& path);

    Size measure(const TextRun& text, float max_width) override;

    std::size_t cached_layouts() const;
    std::size_t cached_bytes() const;
    void clear_cache();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace yurn::ui
