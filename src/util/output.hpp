#pragma once
// Writing to the standard streams without ever failing the program: a closed pipe or a missing
// handle just loses the text.

#include <string_view>

namespace yurn {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Makes writes to a closed pipe return EPIPE instead of killing the process.
void ignore_sigpipe();

}  // namespace yurn
