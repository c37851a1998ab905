#pragma once
// The unit of voice audio between device callbacks and sessions (10 ms, 48 kHz, mono, 16-bit),
// the bounded lock-free queue that carries it, and the shared record of audio statistics.
//
// Everything here may be touched from a device stream thread: after construction no operation
// allocates, takes a lock it waits for, or makes a system call.

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace yurn {

inline constexpr std::size_t kPcmFrameSamples = 480;  // 10 ms at 48 kHz
inline constexpr std::uint32_t kPcmSampleRate = 48000;
inline constexpr std::size_t kPcmFrameBytes = kPcmFrameSamples * sizeof(std::int16_t);  // 960

// One 10 ms block: 480 signed 16-bit mono samples at 48000 Hz.
using PcmFrame = std::array<std::int16_t, kPcmFrameSamples>;
static_assert(sizeof(PcmFrame) == kPcmFrameBytes);

// ---------------------------------------------------------------------------------------------
// Bounded lock-free FIFO for any number of producers and consumers.
//
// Each cell carries a sequence number that tells producers and consumers whose turn it is, so a
// push claims a cell with one compare-and-swap on the tail and a pop with one on the head. A push
// into a full queue fails and leaves the item with the caller; a pop of an empty queue returns
// nothing. Neither ever waits for another thread: a lost compare-and-swap means someone else made
// progress, and the loser retries after a pause instruction. Items are copied in and out, so T
// should be trivially copyable.
//
// A position keeps its lap in the high bits and its cell in the low ones, so finding a cell is a
// mask and moving on is a compare: no operation divides by the capacity.
template <class T>
class BoundedQueue {
public:
    // All memory is taken here; capacity must be at least 1.
    explicit BoundedQueue(std::size_t capacity);
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    std::size_t capacity() const { return capacity_; }

    // False when the queue is full; the item is not stored.
    bool try_push(const T& item);
    // The same, with write(T&) filling the claimed cell in place. write runs while the cell is
    // claimed and must write the whole item and return promptly; it is not called when full.
    template <class Write>
    bool try_push_with(Write&& write);
    // True and the oldest item in out, or false when the queue is empty (out untouched).
    bool try_pop(T& out);
    std::optional<T> try_pop();
    // The same, with read(const T&) given the oldest item in its cell, which is released once
    // read returns; read must return promptly. Not called when the queue is empty.
    template <class Read>
    bool try_pop_with(Read&& read);
    // Pops and drops the oldest item; false when the queue is empty.
    bool try_discard();
    // Pushes, making room by discarding the oldest entries while the queue is full. Returns true
    // when an entry had to be discarded.
    bool push_overwrite(const T& item);
    // Number of queued items, taken from a consistent reading of both ends; between 0 and
    // capacity. Pushes still being written count as queued.
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Pops until empty; returns the number of items discarded.
    std::size_t clear();

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        T value;
    };

    static void pause();
    // The position after pos: the next cell, or the first cell of the next lap.
    std::size_t next(std::size_t pos) const {
        return (pos & cell_mask_) + 1 == capacity_ ? (pos | cell_mask_) + 1 : pos + 1;
    }

    const std::size_t capacity_;
    // The low bits of a position that name its cell; one more than the mask is one lap. The mask
    // is wider than any cell index, so pos + 1 at the last cell stays on the same lap.
    const std::size_t cell_mask_;
    const unsigned lap_shift_;
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::size_t> tail_{0};  // next push position
    alignas(64) std::atomic<std::size_t> head_{0};  // next pop position
};

// ---------------------------------------------------------------------------------------------
// Frames of the microphone path.

inline constexpr std::size_t kCaptureQueueCapacity = 8;

// A microphone frame with the generation values of the stream that captured it.
struct CapturedFrame {
    PcmFrame samples{};
    std::uint64_t worker_generation = 0;
    std::uint64_t owner_generation = 0;
    std::uint64_t setup_generation = 0;
    std::chrono::steady_clock::time_point captured_at{};  // taken immediately before the push
};

using CaptureQueue = BoundedQueue<CapturedFrame>;

// A failed stream, as its guard expected the generation values to be.
struct StreamFailure {
    std::uint64_t worker_generation = 0;
    std::uint64_t owner_generation = 0;
    std::uint64_t setup_generation = 0;
    std::uint8_t is_input = 0;  // 1 for the microphone stream, 0 for the output stream
};

inline constexpr std::size_t kFailureEventCapacity = 16;

// ---------------------------------------------------------------------------------------------
// Shared audio statistics. Counts only grow and gauges are overwritten; nothing is ever reset.
// Every update is one atomic operation (relaxed: no field orders another).

using AudioCount = std::atomic<std::uint64_t>;

struct AudioCounters {
    AudioCounters();
    AudioCounters(const AudioCounters&) = delete;
    AudioCounters& operator=(const AudioCounters&) = delete;

    // Failed streams not yet handled by the owner's session; the oldest is overwritten when full.
    BoundedQueue<StreamFailure> failure_events{kFailureEventCapacity};
    // "Input: " or "Output: " and the text of the last stream error. Use try_set_last_error and
    // last_error_text: neither waits for the lock.
    std::mutex last_error_mutex;
    std::string last_error;

    AudioCount input_drops{0};
    AudioCount input_rate{0};
    AudioCount input_channels{0};
    AudioCount output_rate{0};
    AudioCount output_channels{0};
    AudioCount clipped_input_samples{0};
    AudioCount input_rms_channel{0};
    AudioCount input_rms_mono{0};
    AudioCount limited_output_blocks{0};
    AudioCount capture_callbacks{0};
    AudioCount raw_callbacks{0};
    AudioCount gated_callbacks{0};
    AudioCount captured_blocks{0};
    AudioCount queue_overflows{0};
    AudioCount stale_input{0};
    AudioCount largest_input_batch_us{0};  // only raised
    AudioCount sdk_submitted_blocks{0};
    AudioCount sdk_received_blocks{0};
    AudioCount unexpected_frames{0};
    AudioCount playback_gaps{0};
    AudioCount remote_gaps{0};
    AudioCount remote_trims{0};
    AudioCount remote_clock_corrections{0};
    AudioCount queue_trims{0};
    AudioCount driver_playback_estimate_us{0};
    AudioCount driver_glitches{0};
    AudioCount clock_corrections{0};
    AudioCount notices{0};
    AudioCount device_errors{0};
};

// One atomic add to a count.
inline void count_up(AudioCount& count, std::uint64_t n = 1) { count.fetch_add(n, std::memory_order_relaxed); }
// One atomic store to a gauge.
inline void set_gauge(AudioCount& gauge, std::uint64_t value) { gauge.store(value, std::memory_order_relaxed); }
inline std::uint64_t read_count(const AudioCount& count) { return count.load(std::memory_order_relaxed); }
// Raises value to at least candidate by compare-and-swap; returns the value it had before. The
// previous value may be larger than candidate, in which case nothing changes.
std::uint64_t raise_to(AudioCount& value, std::uint64_t candidate);

// Pushes a failure without blocking; when 16 are pending the oldest is dropped.
void push_stream_failure(AudioCounters& counters, const StreamFailure& failure);
// Replaces last_error with prefix + text unless the lock is busy; returns whether it did. Does
// not allocate for texts that fit the room reserved at creation.
bool try_set_last_error(AudioCounters& counters, std::string_view prefix, std::string_view text);
// A copy of last_error, or an empty text when the lock is busy.
std::string last_error_text(AudioCounters& counters);

// Offers a microphone frame to the capture queue and counts it: captured_blocks always, and
// queue_overflows and input_drops when the queue is full (the queued frames stay). Returns whether
// the frame was queued.
bool offer_captured_frame(CaptureQueue& queue, AudioCounters& counters, const CapturedFrame& frame);

// The one-line audio diagnostics text the voice session shows for a set's record, starting
// "Audio diagnostics · SDK submitted blocks ".
std::string audio_diagnostics_line(AudioCounters& counters);

// The same line, kept: read() formats it again only when a figure or the last error changed. The
// voice session asks for it on every 100 ms tick, and while nobody talks nothing in it moves.
class AudioDiagnosticsLine {
public:
    static constexpr std::size_t kFigureCount = 29;
    const std::string& read(AudioCounters& counters);

private:
    std::array<std::uint64_t, kFigureCount> values_{};
    std::string error_;
    std::string line_;
    bool made_ = false;
};

// ---------------------------------------------------------------------------------------------
// BoundedQueue implementation.

template <class T>
BoundedQueue<T>::BoundedQueue(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity),
      cell_mask_((std::size_t{1} << std::bit_width(capacity_)) - 1),
      lap_shift_(static_cast<unsigned>(std::bit_width(capacity_))),
      cells_(new Cell[capacity_]) {
    for (std::size_t i = 0; i < capacity_; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

template <class T>
void BoundedQueue<T>::pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

template <class T>
template <class Write>
bool BoundedQueue<T>::try_push_with(Write&& write) {
    std::size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[pos & cell_mask_];
        const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::ptrdiff_t>(seq - pos);
        if (diff == 0) {
            if (tail_.compare_exchange_weak(pos, next(pos), std::memory_order_relaxed)) {
                write(cell.value);
                cell.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
            pause();
        } else if (diff < 0) {
            return false;  // the cell still holds an item one lap behind: full
        } else {
            pos = tail_.load(std::memory_order_relaxed);
        }
    }
}

template <class T>
bool BoundedQueue<T>::try_push(const T& item) {
    return try_push_with([&](T& cell) { cell = item; });
}

template <class T>
template <class Read>
bool BoundedQueue<T>::try_pop_with(Read&& read) {
    std::size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[pos & cell_mask_];
        const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::ptrdiff_t>(seq - (pos + 1));
        if (diff == 0) {
            if (head_.compare_exchange_weak(pos, next(pos), std::memory_order_relaxed)) {
                read(static_cast<const T&>(cell.value));
                // Free for the push one lap on.
                cell.sequence.store(pos + cell_mask_ + 1, std::memory_order_release);
                return true;
            }
            pause();
        } else if (diff < 0) {
            return false;  // nothing published in this cell yet: empty
        } else {
            pos = head_.load(std::memory_order_relaxed);
        }
    }
}

template <class T>
bool BoundedQueue<T>::try_pop(T& out) {
    return try_pop_with([&](const T& item) { out = item; });
}

template <class T>
std::optional<T> BoundedQueue<T>::try_pop() {
    T item;
    if (!try_pop(item)) return std::nullopt;
    return item;
}

template <class T>
bool BoundedQueue<T>::try_discard() {
    return try_pop_with([](const T&) {});
}

template <class T>
bool BoundedQueue<T>::push_overwrite(const T& item) {
    bool discarded = false;
    while (!try_push(item)) {
        if (try_discard()) discarded = true;
    }
    return discarded;
}

template <class T>
std::size_t BoundedQueue<T>::size() const {
    for (;;) {
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        if (head_.load(std::memory_order_acquire) != head) continue;  // head moved while reading tail
        const std::size_t laps = (tail >> lap_shift_) - (head >> lap_shift_);
        const auto diff =
            static_cast<std::ptrdiff_t>(laps * capacity_ + (tail & cell_mask_) - (head & cell_mask_));
        if (diff <= 0) return 0;
        return static_cast<std::size_t>(diff) > capacity_ ? capacity_ : static_cast<std::size_t>(diff);
    }
}

template <class T>
std::size_t BoundedQueue<T>::clear() {
    std::size_t popped = 0;
    while (try_discard()) ++popped;
    return popped;
}

}  // namespace yurn
