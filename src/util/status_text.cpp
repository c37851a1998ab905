#include "util/status_text.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace yurn {

bool status_is_problem(std::string_view text) {
    static constexpr std::array<std::string_view, 18> kWords = {
        "failed",          "error",         "rejected",      "denied",          "unavailable",
        "could not",       "removed",       "expired",       "not available",   "cannot be joined",
        "authorization lost", "connection lost", "not confirmed", "not ready",  "too many",
        "did not confirm", "could not reach", "offline",
    };
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::any_of(kWords.begin(), kWords.end(),
                       [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

}  // namespace yurn
