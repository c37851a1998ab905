#pragma once
// Whether a worker's status sentence reports a problem the user has to see.

#include <string_view>

namespace yurn {

// One of a fixed list of words anywhere in the text, after ASCII letters are lower-cased (other
// characters are compared as they are): "failed", "error", "could not", "offline"...
bool status_is_problem(std::string_view text);

}  // namespace yurn
