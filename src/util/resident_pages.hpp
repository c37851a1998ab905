#pragma once
// Start-up touches far more of the program's code and read-only data than it runs later: the
// loader's symbol lookups across every library, static initialisers, the first layout. Those
// pages are clean copies of the program's files, so they can leave the resident set at no loss;
// a page used again is mapped again from the page cache, as after any reclaim.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yurn {

struct AddressRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool operator==(const AddressRange&) const = default;
};

// One loaded segment of a program or library, where it lies in memory.
struct LoadSegment {
    std::uintptr_t start = 0;
    std::size_t size = 0;  // of the part read from the file
    bool writable = false;
};

// The whole pages of an object's segments that never hold anything but the file's bytes: the
// segments that are not writable (relocated read-only data lies in a writable one), none at all
// when the object has relocations in its text.
std::vector<AddressRange> droppable_pages(const std::vector<LoadSegment>& segments, bool text_relocations,
                                          std::size_t page_size);

// Drops those pages of the program and of every library loaded (MADV_DONTNEED); the bytes
// advised.
std::size_t release_clean_file_pages();

}  // namespace yurn
