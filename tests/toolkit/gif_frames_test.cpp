#include "toolkit/gif_frames.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace yurn::ui {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

struct Rgb {
    std::uint8_t r, g, b;
};

const std::vector<Rgb> kColours{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
constexpr Rgba kClear{0, 0, 0, 0};

Rgba opaque(const Rgb& c) { return {c.r, c.g, c.b, 255}; }

const FrameLimits kLimits{8 * 1024 * 1024, 300, 1024 * 1024, 64 * 1024 * 1024};

// ---- a small GIF writer, with an LZW encoder of its own ----

void le16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Codes of the given widths, least significant bit first, in data sub-blocks.
class CodeWriter {
public:
    void put(int code, int size) {
        bits_ |= static_cast<std::uint64_t>(code) << held_;
        held_ += size;
        while (held_ >= 8) {
            bytes_ += static_cast<char>(bits_ & 0xFF);
            bits_ >>= 8;
            held_ -= 8;
        }
    }
    std::string blocks() {
        if (held_ > 0) bytes_ += static_cast<char>(bits_ & 0xFF);
        held_ = 0;
        std::string out;
        for (std::size_t at = 0; at < bytes_.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, bytes_.size() - at);
            out += static_cast<char>(n);
            out.append(bytes_, at, n);
        }
        out += '\0';
        return out;
    }

private:
    std::uint64_t bits_ = 0;
    int held_ = 0;
    std::string bytes_;
};

// GIF's LZW: a clear code first, codes one bit wider each time the table passes a power of two,
// and at 4,096 entries a clear (or, with `defer_clear`, the full table kept until the end).
std::string lzw(const std::vector<std::uint8_t>& indices, int min_code_size, bool defer_clear) {
    const int clear = 1 << min_code_size;
    CodeWriter out;
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    int size = min_code_size + 1;
    out.put(clear, size);
    int current = -1;
    for (std::uint8_t index : indices) {
        if (current < 0) {
            current = index;
            continue;
        }
        if (auto found = table.find({current, index}); found != table.end()) {
            current = found->second;
            continue;
        }
        out.put(current, size);
        if (next < 4096) {
            table[{current, index}] = next++;
            if (next == (1 << size) + 1 && size < 12) ++size;
        } else if (!defer_clear) {
            out.put(clear, size);
            table.clear();
            next = clear + 2;
            size = min_code_size + 1;
        }
        current = index;
    }
    if (current >= 0) out.put(current, size);
    // The reader defines one more string on that last code, and may widen the end code for it.
    if (current >= 0 && next == (1 << size) && size < 12) ++size;
    out.put(clear + 1, size);
    return out.blocks();
}

std::string palette_bytes(const std::vector<Rgb>& colours, int& size_bits) {
    size_bits = 0;
    while ((std::size_t{2} << size_bits) < colours.size()) ++size_bits;
    std::string out;
    for (std::size_t i = 0; i < (std::size_t{2} << size_bits); ++i) {
        const Rgb c = i < colours.size() ? colours[i] : Rgb{0, 0, 0};
        out += static_cast<char>(c.r);
        out += static_cast<char>(c.g);
        out += static_cast<char>(c.b);
    }
    return out;
}

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;  // in display order; fewer than the area stops the codes early
    int disposal = 0;
    int delay_cs = 0;
    int transparent = -1;
    std::vector<Rgb> local;  // empty: the global table
    bool interlaced = false;
    bool defer_clear = false;
};

Frame filled(int left, int top, int width, int height, std::uint8_t index) {
    Frame f;
    f.left = left, f.top = top, f.width = width, f.height = height;
    f.indices.assign(static_cast<std::size_t>(width * height), index);
    return f;
}

std::string frame_bytes(const Frame& f, int global_bits) {
    std::string out = std::string("!\xF9\x04", 3);
    out += static_cast<char>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0));
    le16(out, static_cast<unsigned>(f.delay_cs));
    out += static_cast<char>(f.transparent >= 0 ? f.transparent : 0);
    out += '\0';
    out += ',';
    le16(out, static_cast<unsigned>(f.left));
    le16(out, static_cast<unsigned>(f.top));
    le16(out, static_cast<unsigned>(f.width));
    le16(out, static_cast<unsigned>(f.height));
    int bits = global_bits;
    std::string local;
    if (!f.local.empty()) local = palette_bytes(f.local, bits);
    out += static_cast<char>((f.local.empty() ? 0 : 0x80 | bits) | (f.interlaced ? 0x40 : 0));
    out += local;
    std::vector<std::uint8_t> stream = f.indices;
    if (f.interlaced) {
        stream.clear();
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < f.height; y += step)
                stream.insert(stream.end(), f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
    }
    const int min_code_size = std::max(2, bits + 1);
    out += static_cast<char>(min_code_size);
    out += lzw(stream, min_code_size, f.defer_clear);
    return out;
}

std::string gif(int width, int height, const std::vector<Rgb>& global, const std::vector<Frame>& frames) {
    std::string out = "GIF89a";
    le16(out, static_cast<unsigned>(width));
    le16(out, static_cast<unsigned>(height));
    int bits = 0;
    const std::string table = palette_bytes(global, bits);
    out += static_cast<char>(0x80 | bits);
    out += std::string("\0\0", 2);
    out += table;
    out += std::string("!\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const Frame& f : frames) out += frame_bytes(f, bits);
    out += ';';
    return out;
}

Result<std::vector<DecodedFrame>> decode(const std::string& bytes, const FrameLimits& limits = kLimits) {
    return decode_gif_frames(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), limits);
}

// Index noise from a small generator, so that the table fills with strings of every length.
std::vector<std::uint8_t> noise(std::size_t n, int colours, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    for (auto& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>((seed >> 24) % static_cast<std::uint32_t>(colours));
    }
    return out;
}

std::vector<Rgb> spectrum(int n) {
    std::vector<Rgb> out;
    for (int i = 0; i < n; ++i)
        out.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7)});
    return out;
}

TEST(GifFrames, CodesOfEveryWidthGiveBackTheirIndices) {
    struct Case {
        const char* name;
        int width, height, colours;
        std::vector<std::uint8_t> indices;
        bool defer_clear;
    };
    std::vector<std::uint8_t> runs;
    for (int i = 0; i < 300 * 200; ++i) runs.push_back(static_cast<std::uint8_t>((i / 997) % 16));
    const std::vector<Case> cases{
        {"two colours", 37, 23, 2, noise(37 * 23, 2, 1), false},
        {"noise fills the table and clears it", 300, 200, 256, noise(300 * 200, 256, 2), false},
        {"a full table kept without a clear", 300, 200, 256, noise(300 * 200, 256, 3), true},
        {"long runs grow long strings", 300, 200, 16, runs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Rgb> palette = spectrum(c.colours);
        Frame f;
        f.width = c.width, f.height = c.height, f.indices = c.indices, f.defer_clear = c.defer_clear;
        const auto frames = decode(gif(c.width, c.height, palette, {f}));
        ASSERT_TRUE(frames) << frames.error();
        ASSERT_EQ(frames->size(), 1u);
        const RgbaImage& image = (*frames)[0].image;
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        int wrong = 0;
        for (int i = 0; i < c.width * c.height; ++i)
            if (image.at(i % c.width, i / c.width) != opaque(palette[c.indices[static_cast<std::size_t>(i)]])) ++wrong;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(GifFrames, FramesComposeAsBrowsersShowThem) {
    struct Expect {
        int x, y;
        Rgba colour;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::size_t shown;  // the frame checked
        std::vector<Expect> pixels;
    };
    const auto with = [](Frame f, auto change) {
        change(f);
        return f;
    };
    const Frame red = filled(0, 0, 4, 2, 0);
    const Frame green_middle = filled(1, 0, 2, 1, 1);
    const Rgba r = opaque(kColours[0]), g = opaque(kColours[1]), b = opaque(kColours[2]);
    const std::vector<Case> cases{
        {"a kept frame stays under the next",
         {with(red, [](Frame& f) { f.disposal = 1; }), green_middle},
         1,
         {{0, 0, r}, {1, 0, g}, {2, 0, g}, {3, 0, r}, {1, 1, r}}},
        {"an unspecified disposal keeps the frame too", {red, green_middle}, 1, {{0, 0, r}, {1, 0, g}, {3, 1, r}}},
        {"a background disposal clears its area to transparent",
         {with(red, [](Frame& f) { f.disposal = 2; }), green_middle},
         1,
         {{0, 0, kClear}, {1, 0, g}, {3, 1, kClear}}},
        {"a previous disposal restores what was under it",
         {red, with(green_middle, [](Frame& f) { f.disposal = 3; }), filled(3, 1, 1, 1, 2)},
         2,
         {{1, 0, r}, {2, 0, r}, {3, 1, b}}},
        {"the transparent index leaves what is below",
         {red, with(filled(0, 0, 4, 2, 1), [](Frame& f) {
              f.indices = {1, 3, 3, 1, 3, 1, 1, 3};
              f.transparent = 3;
          })},
         1,
         {{0, 0, g}, {1, 0, r}, {2, 0, r}, {3, 0, g}, {0, 1, r}, {1, 1, g}}},
        {"nothing drawn is transparent", {with(filled(0, 0, 4, 2, 2), [](Frame& f) { f.transparent = 2; })}, 0,
         {{0, 0, kClear}, {3, 1, kClear}}},
        {"a local table replaces the global one",
         {with(filled(0, 0, 4, 2, 1), [](Frame& f) { f.local = {{0, 0, 0}, {255, 255, 0}}; })},
         0,
         {{0, 0, {255, 255, 0, 255}}}},
        {"a frame past the canvas is cut at its edge", {red, filled(3, 1, 3, 3, 2)}, 1, {{3, 1, b}, {2, 1, r}, {3, 0, r}}},
        {"codes that stop early keep what was under the rest",
         {red, with(filled(0, 0, 4, 2, 1), [](Frame& f) { f.indices.resize(3); })},
         1,
         {{0, 0, g}, {2, 0, g}, {3, 0, r}, {0, 1, r}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = decode(gif(4, 2, kColours, c.frames));
        ASSERT_TRUE(frames) << frames.error();
        ASSERT_EQ(frames->size(), c.frames.size());
        for (const Expect& e : c.pixels) EXPECT_EQ((*frames)[c.shown].image.at(e.x, e.y), e.colour) << e.x << "," << e.y;
    }
}

TEST(GifFrames, InterlacedRowsLandInTheirPlacesAndDelaysAreMilliseconds) {
    Frame f = filled(0, 0, 3, 11, 0);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 3; ++x) f.indices[static_cast<std::size_t>(y * 3 + x)] = static_cast<std::uint8_t>(y % 4);
    f.interlaced = true;
    f.delay_cs = 7;
    const auto frames = decode(gif(3, 11, kColours, {f}));
    ASSERT_TRUE(frames) << frames.error();
    for (int y = 0; y < 11; ++y) EXPECT_EQ((*frames)[0].image.at(1, y), opaque(kColours[static_cast<std::size_t>(y % 4)])) << y;
    EXPECT_EQ((*frames)[0].delay_ms, 70);
}

// Qt's reader agrees on an animation of whole-canvas frames, where both show the same thing.
TEST(GifFrames, APlainAnimationDecodesAsQtDecodesIt) {
    std::vector<Frame> frames;
    for (int i = 0; i < 4; ++i) {
        Frame f = filled(0, 0, 120, 90, 0);
        f.indices = noise(120 * 90, 200, static_cast<std::uint32_t>(10 + i));
        frames.push_back(f);
    }
    const std::string bytes = gif(120, 90, spectrum(200), frames);
    const auto ours = decode(bytes);
    ASSERT_TRUE(ours) << ours.error();
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const QImage theirs = reader.read().convertToFormat(QImage::Format_RGBA8888);
        ASSERT_FALSE(theirs.isNull()) << i;
        const RgbaImage& image = (*ours)[i].image;
        for (int y = 0; y < 90; ++y)
            ASSERT_EQ(std::memcmp(image.pixels.data() + y * 120 * 4, theirs.constScanLine(y), 120 * 4), 0) << i << " row " << y;
    }
}

// Codes packed by hand: min code size 2, so clear is 4, end 5 and codes are 3 bits wide.
std::string raw_frame(std::vector<int> codes, int min_code_size = 2) {
    std::string out = std::string(",\0\0\0\0\x02\0\x01\0\0", 10);
    out += static_cast<char>(min_code_size);
    CodeWriter writer;
    for (int c : codes) writer.put(c, 3);
    return out + writer.blocks();
}

std::string header(unsigned width, unsigned height, bool table = true) {
    std::string out = "GIF89a";
    le16(out, width);
    le16(out, height);
    out += table ? std::string("\x81\0\0", 3) + std::string(12, '\x7F') : std::string("\0\0\0", 3);
    return out;
}

TEST(GifFrames, BrokenOrOversizedFilesGiveASentence) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"a code that names no string yet", header(2, 1) + raw_frame({4, 0, 7}) + ";", "The picture cannot be read."},
        {"the code being defined right after a clear", header(2, 1) + raw_frame({4, 6}) + ";", "The picture cannot be read."},
        {"a minimum code size of 0", header(2, 1) + raw_frame({4, 0, 5}, 0) + ";", "The picture cannot be read."},
        {"a minimum code size of 9", header(2, 1) + raw_frame({4, 0, 5}, 9) + ";", "The picture cannot be read."},
        {"no colour table at all", header(2, 1, false) + raw_frame({4, 0, 0, 5}) + ";", "The picture cannot be read."},
        {"an unknown block", header(2, 1) + "\x99" + raw_frame({4, 0, 0, 5}) + ";", "The picture cannot be read."},
        {"an empty canvas", header(0, 5) + raw_frame({4, 0, 0, 5}) + ";", "The picture cannot be read."},
        {"no frame before the file ends", header(2, 1), "The picture cannot be read."},
        {"no frame before the trailer", header(2, 1) + ";", "The picture cannot be read."},
        {"a canvas of 30,000 pixels square", header(30000, 30000) + raw_frame({4, 0, 0, 5}) + ";", "The picture is too large."},
        {"a frame far larger than its canvas",
         header(2, 1) + std::string(",\0\0\0\0\xD0\x07\xD0\x07\0\x02\x01\x04\0", 15) + ";", "The picture is too large."},
        {"not a GIF", "GIF90a" + header(2, 1).substr(6), "The picture cannot be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = decode(c.bytes);
        ASSERT_FALSE(frames);
        EXPECT_EQ(frames.error(), c.failure);
    }
}

TEST(GifFrames, AFileCutAnywhereGivesTheWholeFramesBeforeTheCutOrASentence) {
    const std::vector<Frame> frames{filled(0, 0, 4, 2, 0), filled(1, 0, 2, 2, 1), filled(0, 1, 4, 1, 2)};
    const std::string whole = gif(4, 2, kColours, frames);
    std::size_t longest = 0;
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const auto decoded = decode(whole.substr(0, cut));
        if (!decoded) {
            EXPECT_EQ(decoded.error(), "The picture cannot be read.") << cut;
            continue;
        }
        ASSERT_GE(decoded->size(), longest) << cut;
        longest = decoded->size();
    }
    // Only the trailer missing: every frame is there.
    EXPECT_EQ(longest, frames.size());
}

}  // namespace
}  // namespace yurn::ui
