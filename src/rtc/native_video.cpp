#include "rtc/native_video.hpp"

#include <algorithm>
#include <bit>

#include "libyuv/convert_argb.h"
#include "libyuv/scale.h"
#include "rtc/frame_scale.hpp"

namespace yurn::rtc {

I420Frame I420Frame::black(int width, int height) {
    I420Frame f;
    f.width = width;
    f.height = height;
    f.y.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 16);
    const auto chroma = static_cast<std::size_t>(f.chroma_width()) * static_cast<std::size_t>(f.chroma_height());
    f.u.assign(chroma, 128);
    f.v.assign(chroma, 128);
    return f;
}

bool I420Frame::valid() const {
    if (width < 1 || height < 1 || width > kMaxVideoSide || height > kMaxVideoSide) return false;
    const auto luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto chroma = static_cast<std::size_t>(chroma_width()) * static_cast<std::size_t>(chroma_height());
    return y.size() == luma && u.size() == chroma && v.size() == chroma;
}

namespace {

// The frame in one of libyuv's packed 32-bit layouts; empty for a malformed frame.
template <class Packed, class Convert>
Packed packed(const I420Frame& frame, Convert convert) {
    Packed image;
    if (!frame.valid()) return image;
    image.width = frame.width;
    image.height = frame.height;
    image.pixels.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4);
    convert(frame.y.data(), frame.width, frame.u.data(), frame.chroma_width(), frame.v.data(), frame.chroma_width(),
            image.pixels.data(), frame.width * 4, frame.width, frame.height);
    return image;
}

}  // namespace

// libyuv's "ABGR" is R, G, B, A in memory order.
RgbaImage to_rgba(const I420Frame& frame) { return packed<RgbaImage>(frame, libyuv::I420ToABGR); }

// libyuv's "ARGB" is B, G, R, A in memory order: the word 0xAARRGGBB on this byte order, with A
// always 255.
Xrgb32Image to_xrgb32(const I420Frame& frame) {
    static_assert(std::endian::native == std::endian::little);
    return packed<Xrgb32Image>(frame, libyuv::I420ToARGB);
}

I420Frame scale_i420(const I420Frame& frame, int width, int height) {
    I420Frame out = I420Frame::black(std::clamp(width, 2, kMaxVideoSide), std::clamp(height, 2, kMaxVideoSide));
    out.timestamp_us = frame.timestamp_us;
    if (!frame.valid()) return out;
    if (scale_i420_two_thirds({frame.y.data(), frame.width, frame.u.data(), frame.chroma_width(), frame.v.data(),
                               frame.chroma_width(), frame.width, frame.height},
                              {out.y.data(), out.width, out.u.data(), out.chroma_width(), out.v.data(),
                               out.chroma_width(), out.width, out.height})) {
        return out;
    }
    libyuv::I420Scale(frame.y.data(), frame.width, frame.u.data(), frame.chroma_width(), frame.v.data(),
                      frame.chroma_width(), frame.width, frame.height, out.y.data(), out.width, out.u.data(),
                      out.chroma_width(), out.v.data(), out.chroma_width(), out.width, out.height,
                      libyuv::kFilterBox);
    return out;
}

NativeVideoSource::NativeVideoSource(const VideoSourceOptions& options) : options_(options) {}

Result<std::vector<std::shared_ptr<VideoFrameSink>>> NativeVideoSource::sinks_for(const I420Frame& frame) {
    if (!frame.valid()) return fail("The video frame is malformed.");
    std::lock_guard lock(mutex_);
    if (closed_) return fail("The video source is closed.");
    ++frames_;
    return sinks_;
}

Result<void> NativeVideoSource::push_frame(const I420Frame& frame) {
    auto sinks = sinks_for(frame);
    if (!sinks) return fail(sinks.error());
    for (const auto& sink : *sinks) sink->on_video_frame(frame);
    return {};
}

Result<void> NativeVideoSource::push_shared_frame(std::shared_ptr<const I420Frame> frame) {
    if (!frame) return fail("The video frame is malformed.");
    auto sinks = sinks_for(*frame);
    if (!sinks) return fail(sinks.error());
    for (const auto& sink : *sinks) sink->on_shared_video_frame(frame);
    return {};
}

void NativeVideoSource::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    sinks_.clear();
}

std::uint64_t NativeVideoSource::frames_pushed() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void NativeVideoSource::add_sink(std::shared_ptr<VideoFrameSink> sink) {
    std::lock_guard lock(mutex_);
    if (!closed_) sinks_.push_back(std::move(sink));
}

void NativeVideoSource::remove_sink(const VideoFrameSink* sink) {
    std::lock_guard lock(mutex_);
    std::erase_if(sinks_, [&](const auto& s) { return s.get() == sink; });
}

}  // namespace yurn::rtc
