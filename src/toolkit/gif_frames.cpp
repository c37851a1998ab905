#include "toolkit/gif_frames.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "toolkit/image.hpp"

namespace yurn::ui {
namespace {

constexpr char unreadable[] = "The picture cannot be read.";
constexpr char too_large[] = "The picture is too large.";

// Reads forward through the file; every read is checked against its end first.
class ByteCursor {
public:
    ByteCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool has(std::size_t n) const { return size_ - at_ >= n; }
    std::uint8_t byte() { return data_[at_++]; }
    unsigned u16() {
        const unsigned value = data_[at_] | (data_[at_ + 1] << 8);
        at_ += 2;
        return value;
    }
    const std::uint8_t* take(std::size_t n) {
        const std::uint8_t* start = data_ + at_;
        at_ += n;
        return start;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The data sub-blocks up to the empty one, appended to `out` when given; false when the file ends first.
bool read_sub_blocks(ByteCursor& in, std::vector<std::uint8_t>* out) {
    for (;;) {
        if (!in.has(1)) return false;
        const std::size_t n = in.byte();
        if (n == 0) return true;
        if (!in.has(n)) return false;
        const std::uint8_t* block = in.take(n);
        if (out) out->insert(out->end(), block, block + n);
    }
}

// Colours as the bytes of an RGBA pixel, so that a pixel is one 4-byte copy.
struct Palette {
    std::array<std::uint32_t, 256> colours{};
    std::size_t count = 0;
};

bool read_palette(ByteCursor& in, std::size_t entries, Palette& out) {
    if (!in.has(entries * 3)) return false;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* rgb = in.take(3);
        const std::uint8_t pixel[4] = {rgb[0], rgb[1], rgb[2], 255};
        std::memcpy(&out.colours[i], pixel, 4);
    }
    out.count = entries;
    return true;
}

// The LZW codes of one frame as colour indices, in order, into `indices` (sized to the frame);
// `filled` is how many the codes gave. False when a code names no string yet.
bool decode_lzw(const std::vector<std::uint8_t>& codes, int min_code_size, std::vector<std::uint8_t>& indices,
                std::size_t& filled) {
    constexpr int max_codes = 4096;
    if (min_code_size < 1 || min_code_size > 8) return false;
    const int clear = 1 << min_code_size;
    const int end = clear + 1;
    std::array<std::uint16_t, max_codes> prefix;
    std::array<std::uint8_t, max_codes> suffix;
    std::array<std::uint8_t, max_codes> first;
    std::array<std::uint16_t, max_codes> length;
    for (int i = 0; i < clear; ++i) {
        prefix[i] = 0;
        suffix[i] = first[i] = static_cast<std::uint8_t>(i);
        length[i] = 1;
    }
    int next = clear + 2;
    int size = min_code_size + 1;
    int previous = -1;
    std::uint64_t bits = 0;
    int held = 0;
    std::size_t at = 0;
    const std::size_t total = indices.size();
    std::size_t out = 0;
    while (out < total) {
        while (held < size) {
            if (at == codes.size()) {
                filled = out;
                return true;
            }
            bits |= static_cast<std::uint64_t>(codes[at++]) << held;
            held += 8;
        }
        const int code = static_cast<int>(bits & ((1u << size) - 1));
        bits >>= size;
        held -= size;
        if (code == clear) {
            next = clear + 2;
            size = min_code_size + 1;
            previous = -1;
            continue;
        }
        if (code == end) break;
        // Each code after the first defines the previous string and the first index of this one;
        // a code may name the string it defines itself.
        if (code > next || (code == next && previous < 0)) return false;
        if (previous >= 0 && next < max_codes) {
            prefix[next] = static_cast<std::uint16_t>(previous);
            suffix[next] = code == next ? first[previous] : first[code];
            first[next] = first[previous];
            length[next] = static_cast<std::uint16_t>(length[previous] + 1);
            ++next;
        }
        if (next == (1 << size) && size < 12) ++size;
        // The string is written from its end back along its prefixes; what lies past the frame is dropped.
        const std::size_t stop = out + length[code];
        int c = code;
        for (std::size_t i = stop; i-- > out;) {
            if (i < total) indices[i] = suffix[c];
            c = prefix[c];
        }
        out = stop;
        previous = code;
    }
    filled = std::min(out, total);
    return true;
}

// Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<int> interlaced_rows(int height) {
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    constexpr int starts[4] = {0, 4, 2, 1};
    constexpr int steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
    return rows;
}

struct Area {
    int left = 0, top = 0, width = 0, height = 0;
};

void clear_area(std::vector<std::uint8_t>& canvas, int canvas_width, int canvas_height, const Area& area) {
    const int right = std::min(canvas_width, area.left + area.width);
    const int bottom = std::min(canvas_height, area.top + area.height);
    if (area.left >= right) return;
    for (int y = area.top; y < bottom; ++y) {
        std::uint8_t* row = canvas.data() + (static_cast<std::size_t>(y) * canvas_width + area.left) * 4;
        std::memset(row, 0, static_cast<std::size_t>(right - area.left) * 4);
    }
}

}  // namespace

bool is_gif(const std::uint8_t* data, std::size_t size) {
    return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

Result<std::vector<DecodedFrame>> decode_gif_frames(const std::uint8_t* data, std::size_t size, const FrameLimits& limits) {
    if (size > limits.max_bytes) return fail(too_large);
    if (!is_gif(data, size)) return fail(unreadable);
    ByteCursor in(data + 6, size - 6);
    if (!in.has(7)) return fail(unreadable);
    const int width = static_cast<int>(in.u16());
    const int height = static_cast<int>(in.u16());
    const std::uint8_t screen = in.byte();
    in.take(2);  // background colour and aspect ratio: browsers show neither
    if (width == 0 || height == 0) return fail(unreadable);
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (static_cast<std::uint32_t>(width) > kMaxImageSide || static_cast<std::uint32_t>(height) > kMaxImageSide ||
        pixels > limits.max_frame_pixels)
        return fail(too_large);
    Palette global;
    if ((screen & 0x80) && !read_palette(in, std::size_t{2} << (screen & 7), global)) return fail(unreadable);

    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(pixels) * 4, 0);
    std::vector<std::uint8_t> saved;  // the canvas before a frame that restores it when it goes
    std::vector<std::uint8_t> codes;
    std::vector<std::uint8_t> indices;
    std::vector<DecodedFrame> frames;
    std::uint64_t decoded = 0;
    // The graphic control of the next frame, and the disposal of the last one with its area.
    int disposal = 0, delay_ms = 0, transparent = -1;
    int last_disposal = 0;
    Area last_area;
    for (;;) {
        // A file cut after a whole frame still shows the frames it has.
        if (!in.has(1)) break;
        const std::uint8_t introducer = in.byte();
        if (introducer == 0x3B) break;
        if (introducer == 0x21) {
            if (!in.has(1)) return fail(unreadable);
            const std::uint8_t label = in.byte();
            if (label == 0xF9) {
                if (!in.has(1)) return fail(unreadable);
                const std::size_t n = in.byte();
                if (n < 4 || !in.has(n)) return fail(unreadable);
                const std::uint8_t* control = in.take(n);
                disposal = (control[0] >> 2) & 7;
                delay_ms = (control[1] | (control[2] << 8)) * 10;
                transparent = (control[0] & 1) ? control[3] : -1;
            }
            if (!read_sub_blocks(in, nullptr)) return fail(unreadable);
            continue;
        }
        if (introducer != 0x2C) return fail(unreadable);

        if (!in.has(9)) return fail(unreadable);
        Area area;
        area.left = static_cast<int>(in.u16());
        area.top = static_cast<int>(in.u16());
        area.width = static_cast<int>(in.u16());
        area.height = static_cast<int>(in.u16());
        const std::uint8_t image = in.byte();
        Palette local;
        if ((image & 0x80) && !read_palette(in, std::size_t{2} << (image & 7), local)) return fail(unreadable);
        const Palette& palette = (image & 0x80) ? local : global;
        if (!in.has(1)) return fail(unreadable);
        const int min_code_size = in.byte();
        codes.clear();
        if (!read_sub_blocks(in, &codes)) return fail(unreadable);

        if (frames.size() == limits.max_frames) return fail("The animation has too many frames.");
        decoded += pixels * 4;
        if (decoded > limits.max_decoded_bytes) return fail("The animation is too large.");
        const std::uint64_t area_pixels = static_cast<std::uint64_t>(area.width) * static_cast<std::uint64_t>(area.height);
        if (area_pixels > limits.max_frame_pixels) return fail(too_large);
        if (palette.count == 0) return fail(unreadable);

        // What the last frame leaves behind it.
        if (last_disposal == 2) clear_area(canvas, width, height, last_area);
        if (last_disposal == 3 && !saved.empty()) canvas = saved;
        if (disposal == 3) saved = canvas;

        indices.resize(static_cast<std::size_t>(area_pixels));
        std::size_t filled = 0;
        if (!decode_lzw(codes, min_code_size, indices, filled)) return fail(unreadable);
        const std::vector<int> rows = (image & 0x40) ? interlaced_rows(area.height) : std::vector<int>{};
        const int right = std::min(width, area.left + area.width);
        for (int row = 0; area.left < width && row < area.height && static_cast<std::size_t>(row) * area.width < filled; ++row) {
            const int y = area.top + (rows.empty() ? row : rows[static_cast<std::size_t>(row)]);
            if (y >= height) continue;
            const std::uint8_t* source = indices.data() + static_cast<std::size_t>(row) * area.width;
            const std::size_t available = std::min<std::size_t>(filled - static_cast<std::size_t>(row) * area.width,
                                                                static_cast<std::size_t>(std::max(0, right - area.left)));
            std::uint8_t* target = canvas.data() + (static_cast<std::size_t>(y) * width + area.left) * 4;
            for (std::size_t x = 0; x < available; ++x) {
                const int index = source[x];
                if (index == transparent || static_cast<std::size_t>(index) >= palette.count) continue;
                std::memcpy(target + x * 4, &palette.colours[static_cast<std::size_t>(index)], 4);
            }
        }

        DecodedFrame frame;
        frame.image.width = width;
        frame.image.height = height;
        frame.image.pixels = canvas;
        frame.delay_ms = delay_ms;
        frames.push_back(std::move(frame));
        last_disposal = disposal;
        last_area = area;
        disposal = 0;
        delay_ms = 0;
        transparent = -1;
    }
    if (frames.empty()) return fail(unreadable);
    return frames;
}

}  // namespace yurn::ui
