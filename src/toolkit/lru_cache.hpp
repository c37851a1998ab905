#pragma once
// A cache with a byte budget: entries are found by key, and the least recently used ones leave once
// the entries together are thought to hold more than the budget. The newest entry always stays, so
// that a single value larger than the budget can still be used by the caller that made it.

#include <cstddef>
#include <list>
#include <map>
#include <utility>

namespace yurn::ui {

template <class Key, class Value>
class LruCache {
public:
    explicit LruCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // The value under the key, now the most recently used; nullptr when there is none.
    Value* find(const Key& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        recent_.splice(recent_.begin(), recent_, it->second);
        return &it->second->value;
    }

    // Stores the value (replacing one under the same key), then evicts down to the budget. The
    // reference stays valid until the next insert or clear.
    Value& insert(const Key& key, Value value, std::size_t bytes) {
        if (const auto it = index_.find(key); it != index_.end()) {
            bytes_ -= it->second->bytes;
            recent_.erase(it->second);
            index_.erase(it);
        }
        recent_.push_front(Entry{key, std::move(value), bytes});
        index_.emplace(key, recent_.begin());
        bytes_ += bytes;
        while (recent_.size() > 1 && bytes_ > max_bytes_) {
            bytes_ -= recent_.back().bytes;
            index_.erase(recent_.back().key);
            recent_.pop_back();
        }
        return recent_.front().value;
    }

    // Drops every entry for which `drop(key, value, bytes)` says so.
    template <class Pred>
    void erase_if(Pred drop) {
        for (auto it = recent_.begin(); it != recent_.end();) {
            if (drop(it->key, it->value, it->bytes)) {
                bytes_ -= it->bytes;
                index_.erase(it->key);
                it = recent_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void clear() {
        index_.clear();
        recent_.clear();
        bytes_ = 0;
    }

    std::size_t size() const { return recent_.size(); }
    std::size_t bytes() const { return bytes_; }
    std::size_t max_bytes() const { return max_bytes_; }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t bytes;
    };
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::list<Entry> recent_;  // most recently used first
    std::map<Key, typename std::list<Entry>::iterator> index_;
};

}  // namespace yurn::ui
