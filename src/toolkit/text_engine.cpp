#include "toolkit/text_engine.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include "toolkit/text_engine_impl.hpp"

namespace yurn::ui {
namespace {

constexpr float kUnlimited = 1.0e7F;
constexpr std::size_t kBytesPerEntry = 512;
constexpr std::size_t kBytesPerTextByte = 40;

std::uint64_t mix(std::uint64_t seed, std::uint64_t v) {
    return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::uint64_t float_bits(float f) {
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof f);
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

std::uint64_t key_of(const TextRun& t, float width) {
    std::uint64_t h = std::hash<std::string_view>{}(t.content);
    h = mix(h, std::hash<std::string_view>{}(t.family));
    h = mix(h, static_cast<std::uint64_t>(t.weight));
    h = mix(h, float_bits(t.size));
    h = mix(h, float_bits(t.line_height));
    h = mix(h, static_cast<std::uint64_t>(t.wrapping));
    return mix(h, float_bits(width));
}

bool matches(const TextEngine::Impl::Entry& e, const TextRun& t, float width) {
    return e.content == t.content && e.family == t.family && e.weight == t.weight && e.size == t.size &&
           e.line_height == t.line_height && e.wrapping == t.wrapping && e.width == width;
}

}  // namespace

QFont engine_font(const TextRun& t) {
    QFont font = t.family.empty() ? QGuiApplication::font()
                                  : QFont(QString::fromUtf8(t.family.data(), static_cast<qsizetype>(t.family.size())));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(std::isfinite(t.size) ? t.size : 16.0F))));
    font.setWeight(static_cast<QFont::Weight>(static_cast<int>(t.weight)));
    font.setStyle(QFont::StyleNormal);
    font.setStretch(QFont::Unstretched);
    return font;
}

const TextEngine::Impl::Entry& TextEngine::Impl::get(const TextRun& text, float width) {
    // Only wrapped text depends on the width; one entry serves every width of unwrapped text.
    if (text.wrapping == Wrapping::NoWrap || !std::isfinite(width)) width = kInfinity;
    width = std::max(0.0F, width);
    const std::uint64_t key = key_of(text, width);
    const auto found = index.find(key);
    if (found != index.end()) {
        if (matches(*found->second, text, width)) {
            recent.splice(recent.begin(), recent, found->second);
            return recent.front();
        }
        // Another text with the same hash: the new one takes its place.
        bytes -= found->second->bytes;
        recent.erase(found->second);
        index.erase(found);
    }

    Entry entry{std::string(text.content), std::string(text.family), text.weight, text.size,
                text.line_height, text.wrapping, width, nullptr, {}, key, 0};
    QString content = QString::fromUtf8(text.content.data(), static_cast<qsizetype>(text.content.size()));
    content.replace(QLatin1Char('\n'), QChar::LineSeparator);
    entry.layout = std::make_unique<QTextLayout>(content, engine_font(text));
    QTextOption option;
    option.setWrapMode(text.wrapping == Wrapping::NoWrap     ? QTextOption::NoWrap
                       : text.wrapping == Wrapping::Anywhere ? QTextOption::WrapAnywhere
                                                             : QTextOption::WordWrap);
    entry.layout->setTextOption(option);
    entry.layout->setCacheEnabled(true);

    const float size = std::isfinite(text.size) && text.size > 0 ? text.size : 0;
    const float factor = std::isfinite(text.line_height) && text.line_height > 0 ? text.line_height : 1;
    const float line_height = size * factor;
    const float line_width = std::isfinite(width) ? width : kUnlimited;
    float widest = 0;
    int lines = 0;
    entry.layout->beginLayout();
    for (;;) {
        QTextLine line = entry.layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(line_width);
        // Lines sit in the middle of their line box, so the box height alone decides the spacing.
        const float top = static_cast<float>(lines) * line_height + (line_height - static_cast<float>(line.height())) / 2;
        line.setPosition(QPointF(0, top));
        widest = std::max(widest, static_cast<float>(line.naturalTextWidth()));
        ++lines;
    }
    entry.layout->endLayout();
    entry.measured = {widest, static_cast<float>(std::max(lines, 1)) * line_height};
    // A shaped layout keeps its text twice (UTF-16) and some tens of bytes a glyph.
    entry.bytes = sizeof(Entry) + kBytesPerEntry + (entry.content.size() + entry.family.size()) * kBytesPerTextByte;

    bytes += entry.bytes;
    recent.push_front(std::move(entry));
    index.emplace(key, recent.begin());
    while (recent.size() > 1 && (bytes > max_bytes || recent.size() > kMaxEntries)) {
        bytes -= recent.back().bytes;
        index.erase(recent.back().key);
        recent.pop_back();
    }
    return recent.front();
}

void TextEngine::Impl::clear() {
    index.clear();
    recent.clear();
    bytes = 0;
}

TextEngine::TextEngine(std::size_t max_cache_bytes) : impl_(std::make_unique<Impl>(max_cache_bytes)) {}
TextEngine::~TextEngine() = default;

Status TextEngine::load_font_file(const std::string& path) {
    if (!QGuiApplication::instance()) return fail("fonts can only be loaded once the event loop object exists");
    if (QFontDatabase::addApplicationFont(QString::fromStdString(path)) < 0) return fail("could not load the font " + path);
    return {};
}

Size TextEngine::measure(const TextRun& text, float max_width) {
    const Size s = impl_->get(text, max_width).measured;
    if (text.wrapping == Wrapping::NoWrap || !std::isfinite(max_width)) return s;
    // A word wider than the line may stick out; layout never gets more than it offered.
    return {std::min(s.width, std::max(0.0F, max_width)), s.height};
}

std::size_t TextEngine::cached_layouts() const { return impl_->recent.size(); }
std::size_t TextEngine::cached_bytes() const { return impl_->bytes; }
void TextEngine::clear_cache() { impl_->clear(); }

}  // namespace yurn::ui
