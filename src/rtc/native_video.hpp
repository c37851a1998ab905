#pragma once
// Video in and out of a media room as I420 frames.
//
// A NativeVideoSource is what a local video track is made from; the screen capture pushes each
// frame into it. A NativeVideoStream gives the decoded frames of one remote video track to the
// caller, with the newest frame kept when the caller falls behind.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "rtc/media_queue.hpp"
#include "util/result.hpp"

namespace yurn::rtc {

// Planar 4:2:0 with tightly packed planes (stride = width, chroma (width+1)/2).
struct I420Frame {
    int width = 0;
    int height = 0;
    std::int64_t timestamp_us = 0;
    std::vector<std::uint8_t> y, u, v;

    static I420Frame black(int width, int height);
    int chroma_width() const { return (width + 1) / 2; }
    int chroma_height() const { return (height + 1) / 2; }
    // The planes have the sizes the dimensions call for and the dimensions are within limits.
    bool valid() const;
};

// 8-bit RGBA, 4 bytes per pixel, rows without padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

RgbaImage to_rgba(const I420Frame& frame);

// Opaque pixels as 32-bit words 0xffRRGGBB in the machine's byte order (the layout the interface
// paints with), 4 bytes per pixel, rows without padding.
struct Xrgb32Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

Xrgb32Image to_xrgb32(const I420Frame& frame);

// Scales with filtering to the given size (both sides at least 2).
I420Frame scale_i420(const I420Frame& frame, int width, int height);

inline constexpr int kMaxVideoSide = 8192;

struct VideoSourceOptions {
    int width = 1920;   // the size announced for the track; frames may differ and change
    int height = 1080;
    bool screencast = true;
};

class VideoFrameSink {
public:
    virtual ~VideoFrameSink() = default;
    virtual void on_video_frame(const I420Frame& frame) = 0;
    // A frame that the sink may keep without copying it, for as long as it needs.
    virtual void on_shared_video_frame(const std::shared_ptr<const I420Frame>& frame) { on_video_frame(*frame); }
};

class NativeVideoSource {
public:
    explicit NativeVideoSource(const VideoSourceOptions& options = {});

    const VideoSourceOptions& options() const { return options_; }

    // Hands the frame to the send path. Frames of any valid size are taken; a malformed one is
    // refused with a sentence.
    Result<void> push_frame(const I420Frame& frame);
    // The same without a copy: the sinks may keep the frame after the call, so its owner changes it
    // only once nobody else holds it (a use count of one).
    Result<void> push_shared_frame(std::shared_ptr<const I420Frame> frame);
    void close();
    std::uint64_t frames_pushed() const;

    void add_sink(std::shared_ptr<VideoFrameSink> sink);
    void remove_sink(const VideoFrameSink* sink);

private:
    // The sinks to hand a frame to, counting it; or why the frame is refused.
    Result<std::vector<std::shared_ptr<VideoFrameSink>>> sinks_for(const I420Frame& frame);

    const VideoSourceOptions options_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VideoFrameSink>> sinks_;
    std::uint64_t frames_ = 0;
    bool closed_ = false;
};

struct VideoStreamOptions {
    std::size_t queue_frames = 1;
};

class NativeVideoStream {
public:
    explicit NativeVideoStream(const VideoStreamOptions& options = {}) : frames_(options.queue_frames) {}
    MediaQueue<I420Frame>& frames() { return frames_; }
    void deliver(I420Frame frame) { frames_.push(std::move(frame)); }
    void end() { frames_.end(); }

private:
    MediaQueue<I420Frame> frames_;
};

}  // namespace yurn::rtc
