#pragma once
// Random identifiers from the OpenSSL generator.

#include <cstddef>
#include <string>

namespace yurn {

// A version-4 UUID, lower-case and hyphenated ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string uuid_v4();

// n characters drawn uniformly from A-Z a-z 0-9, for temporary names.
std::string random_alphanumeric(std::size_t n);

}  // namespace yurn
