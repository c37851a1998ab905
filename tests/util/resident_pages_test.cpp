#include "util/resident_pages.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

namespace yurn {
namespace {

TEST(ResidentPages, OnlyWholePagesOfSegmentsThatAreNeverWrittenAreDroppable) {
    const std::vector<LoadSegment> library{
        {0x10000, 0x3000, false},  // headers and symbols
        {0x13000, 0x5800, false},  // code: its last page is shared with what follows
        {0x18a00, 0x2000, false},  // constants, from inside a page
        {0x1b000, 0x4000, true},   // relocated read-only data and data
        {0x20000, 0x800, false},   // less than a page
    };
    const std::vector<AddressRange> expected{{0x10000, 0x13000}, {0x13000, 0x18000}, {0x19000, 0x1a000}};
    EXPECT_EQ(droppable_pages(library, false, 0x1000), expected);
    // Relocations in its text leave copies there: nothing of it.
    EXPECT_TRUE(droppable_pages(library, true, 0x1000).empty());
}

// Whether pages are in this process's resident set now (bit 63 of their entries in
// /proc/self/pagemap). Opened before anything is released: reading the file's name again later
// faults in the page of constants that holds it, and the kernel may map a whole large folio of the
// file along with it, constants under test included.
class PageMap {
public:
    PageMap() : fd_(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC)), page_(::sysconf(_SC_PAGESIZE)) {}
    ~PageMap() {
        if (fd_ >= 0) ::close(fd_);
    }
    PageMap(const PageMap&) = delete;
    PageMap& operator=(const PageMap&) = delete;

    bool resident(const void* address) const {
        std::uint64_t entry = 0;
        const auto index = reinterpret_cast<std::uintptr_t>(address) / static_cast<std::uintptr_t>(page_);
        const ssize_t got = ::pread(fd_, &entry, sizeof entry, static_cast<off_t>(index * sizeof entry));
        return got == sizeof entry && (entry >> 63) != 0;
    }

private:
    const int fd_;
    const long page_;
};

// A quarter of a megabyte of constants: its middle page is far enough from anything else that no
// other page's fault maps it along.
constexpr std::size_t kConstantsSize = 256 * 1024;
constexpr std::array<unsigned char, kConstantsSize> make_constants() {
    std::array<unsigned char, kConstantsSize> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 31 + 7);
    return out;
}
constexpr std::array<unsigned char, kConstantsSize> kConstants = make_constants();

// Pointers in constant data are relocated at load: the relocated copy exists nowhere else.
const char* const kRelocated[] = {"first", "second", "third"};

TEST(ResidentPages, TheProgramsConstantsLeaveTheResidentSetAndRelocatedDataStays) {
    const unsigned char* middle = kConstants.data() + kConstantsSize / 2;
    volatile unsigned sum = 0;
    for (std::size_t i = 0; i < 4096; ++i) sum = sum + middle[i];
    const unsigned before = sum;
    const PageMap pages;
    ASSERT_TRUE(pages.resident(middle));
    ASSERT_TRUE(pages.resident(&kRelocated[0]));

    const std::size_t released = release_clean_file_pages();
    const bool middle_resident = pages.resident(middle);
    EXPECT_GT(released, kConstantsSize / 2);
    EXPECT_FALSE(middle_resident);
    EXPECT_TRUE(pages.resident(&kRelocated[0]));
    EXPECT_STREQ(kRelocated[1], "second");
    unsigned after = 0;
    for (std::size_t i = 0; i < 4096; ++i) after += middle[i];
    EXPECT_EQ(after, before) << "read again from the file";
    EXPECT_TRUE(pages.resident(middle));
}

}  // namespace
}  // namespace yurn
