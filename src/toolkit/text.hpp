#pragma once
// Text as widgets describe it, and the measuring interface layout goes through. The Qt-backed
// implementation lives in text_engine.hpp; tests may use a fixed-advance measure instead.

#include <cstdint>
#include <string_view>

#include "toolkit/geometry.hpp"

namespace yurn::ui {

enum class FontWeight : std::uint16_t {
    Thin = 100, ExtraLight = 200, Light = 300, Normal = 400, Medium = 500,
    SemiBold = 600, Bold = 700, ExtraBold = 800, Black = 900,
};

enum class Wrapping : std::uint8_t { NoWrap, Word, Anywhere };

// One run of text to measure or draw. The views it holds must outlive the call.
struct TextRun {
    std::string_view content;
    std::string_view family;  // empty: the application's default family
    FontWeight weight = FontWeight::Normal;
    float size = 16;
    float line_height = 1.3F;  // a factor of the size
    Wrapping wrapping = Wrapping::Word;
    Alignment align_x = Alignment::Start;
};

class TextMeasure {
public:
    virtual ~TextMeasure();
    // The size the text takes when its lines may be at most `max_width` wide (infinite: no limit).
    // Never negative, never NaN.
    virtual Size measure(const TextRun& text, float max_width) = 0;
};

}  // namespace yurn::ui
