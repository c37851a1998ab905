#include "application/preview_keys.hpp"

#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "media/links.hpp"

namespace yurn {

namespace {

std::vector<std::string> keys_of(std::string_view body) {
    std::vector<std::string> keys;
    for (const DetectedLink& link : find_links(body)) {
        if (std::optional<std::string> key = link_preview_key(link)) keys.push_back(std::move(*key));
    }
    return keys;
}

}  // namespace

bool PreviewKeys::unchanged(const std::vector<Message>& messages) const {
    if (messages.size() < scanned_.size()) return false;
    auto it = messages.rbegin();
    for (const Scanned& entry : scanned_) {
        if (it->id != entry.id || it->body != entry.body) return false;
        ++it;
    }
    // The last scan ended at the window's end, at the key cap, or with the oldest message; older
    // messages shown since (a loaded page) would be scanned now.
    return scanned_.size() == preview_scan_messages || keys_.size() == max_preview_keys ||
           messages.size() == scanned_.size();
}

const std::vector<std::string>& PreviewKeys::of(const std::vector<Message>& messages) {
    if (unchanged(messages)) return keys_;
    std::vector<Scanned> scanned;
    std::vector<std::string> keys;
    std::set<std::string, std::less<>> seen;
    // Both lists run newest first, so the last scan's entry for a message (if any) is found by
    // walking `old` forward alongside.
    auto old = scanned_.begin();
    for (auto it = messages.rbegin(); it != messages.rend() && scanned.size() < preview_scan_messages; ++it) {
        while (old != scanned_.end() && old->id > it->id) ++old;
        if (old != scanned_.end() && old->id == it->id && old->body == it->body) {
            scanned.push_back(std::move(*old));
            ++old;
        } else {
            scanned.push_back(Scanned{it->id, it->body, keys_of(it->body)});
        }
        for (const std::string& key : scanned.back().keys) {
            if (!seen.insert(key).second) continue;
            keys.push_back(key);
            if (keys.size() == max_preview_keys) break;
        }
        if (keys.size() == max_preview_keys) break;
    }
    scanned_ = std::move(scanned);
    keys_ = std::move(keys);
    return keys_;
}

}  // namespace yurn
