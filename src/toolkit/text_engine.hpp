#pragma once
// Text measuring and shaping on Qt (QTextLayout), with a cache of laid-out text keyed by
// (text, font, size, line height, wrapping, width). Needs the toolkit's event loop object to exist.

#include <cstddef>
#include <memory>
#include <string>

#include "toolkit/text.hpp"
#include "util/result.hpp"

namespace yurn::ui {

class TextEngine final : public TextMeasure {
public:
    TextEngine();
    ~TextEngine() override;
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    // Registers a font file (a path or a resource path) with the process's font database.
    static Status load_font_file(const std::string& path);

    Size measure(const TextRun& text, float max_width) override;

    std::size_t cached_layouts() const;
    void clear_cache();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace yurn::ui
