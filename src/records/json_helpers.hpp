#pragma once
// Small helpers that sit with the records and serve other subsystems.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yurn {

// True when any dot-separated label of a host name is empty, longer than 63 bytes, begins or ends
// with "-", or holds a byte other than an ASCII letter, digit or "-". No labels: false.
bool has_invalid_host_label(const std::vector<std::string_view>& labels);

// The value of the first parameter of a URL query whose percent-decoded name is exactly "code".
// The query is the part after "?" (a leading "?" is ignored); parameters are separated by "&", a
// parameter without "=" has the empty value. As in form encoding, "+" decodes to a space in names
// and values; a "%" not followed by two hexadecimal digits stays as it is.
std::optional<std::string> query_code(std::string_view query);

// False when the list is empty or the text is absent; otherwise whether some entry differs from it.
bool any_entry_differs(const std::vector<std::string>& entries, const std::optional<std::string>& text);

}  // namespace yurn
