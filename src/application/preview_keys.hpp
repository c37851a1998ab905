#pragma once
// Which link previews the open chat wants: the preview keys of its newest messages. The poll tick
// asks every 500 ms; a chat changes far less often, so the keys of each message are kept with the
// body they came from and only new or changed messages are scanned for links again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/chat_records.hpp"

namespace yurn {

inline constexpr std::size_t preview_scan_messages = 100;
inline constexpr std::size_t max_preview_keys = 40;

class PreviewKeys {
public:
    // The preview keys of the newest 100 of `messages` (ascending by id), newest first, at most 40,
    // each once: exactly what a fresh scan of them gives.
    const std::vector<std::string>& of(const std::vector<Message>& messages);

private:
    // The newest messages are the ones the last scan looked at and would end where it ended.
    bool unchanged(const std::vector<Message>& messages) const;

    struct Scanned {
        std::uint64_t id = 0;
        std::string body;
        std::vector<std::string> keys;  // in text order, as link_preview_key gives them
    };
    std::vector<Scanned> scanned_;  // the messages the last call looked at, newest first
    std::vector<std::string> keys_;
};

}  // namespace yurn
