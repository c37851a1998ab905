#pragma once
// The program's version, as it appears in the trace and wherever else the build names itself.

#include <string_view>

namespace yurn {

inline constexpr std::string_view kVersion = "0.1.52";

}  // namespace yurn
