#pragma once
// Buffers handed to other threads without a copy and written again once nobody else holds them,
// so that a stream of large frames does not allocate and clear its storage for every frame.
//
//     ReusePool<Frame> frames;
//     std::shared_ptr<Frame> f = frames.take();   // held by nobody else now
//     fill(*f);
//     consumer.push(f);                           // it keeps f as long as it needs

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace yurn {

template <class T>
class ReusePool {
public:
    ReusePool() = default;
    explicit ReusePool(std::size_t kept) : kept_(kept) {}

    // One of the kept buffers that nobody else holds, as it was left; otherwise a new one, kept
    // for later while fewer than `kept` are.
    std::shared_ptr<T> take() {
        for (const std::shared_ptr<T>& item : items_) {
            if (item.use_count() == 1) {
                // Pairs with the release of the last other owner's count: its reads happened before.
                std::atomic_thread_fence(std::memory_order_acquire);
                return item;
            }
        }
        auto item = std::make_shared<T>();
        if (items_.size() < kept_) items_.push_back(item);
        return item;
    }

private:
    std::size_t kept_ = 4;
    std::vector<std::shared_ptr<T>> items_;
};

}  // namespace yurn
