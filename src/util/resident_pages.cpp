#include "util/resident_pages.hpp"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string_view>

namespace yurn {

std::vector<AddressRange> droppable_pages(const std::vector<LoadSegment>& segments, bool text_relocations,
                                          std::size_t page_size) {
    std::vector<AddressRange> out;
    if (text_relocations || page_size == 0) return out;
    for (const LoadSegment& s : segments) {
        if (s.writable) continue;
        // Only pages wholly inside the segment: a page it shares with a neighbour is left alone.
        const std::uintptr_t start = (s.start + page_size - 1) / page_size * page_size;
        const std::uintptr_t end = (s.start + s.size) / page_size * page_size;
        if (end > start) out.push_back({start, end});
    }
    return out;
}

namespace {

bool has_text_relocations(const dl_phdr_info& info) {
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info.dlpi_phdr[i];
        if (p.p_type != PT_DYNAMIC) continue;
        for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + p.p_vaddr); d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_TEXTREL) return true;
            if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0) return true;
        }
    }
    return false;
}

struct Walk {
    std::size_t page_size = 0;
    std::size_t released = 0;
    bool first = true;
};

int release_object(dl_phdr_info* info, std::size_t, void* data) {
    Walk& walk = *static_cast<Walk*>(data);
    const bool program = walk.first;
    walk.first = false;
    // The program itself, then libraries by their paths; the kernel's own page (vdso) has none.
    const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (!program && !name.starts_with('/')) return 0;
    std::vector<LoadSegment> segments;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD) continue;
        segments.push_back({info->dlpi_addr + p.p_vaddr, static_cast<std::size_t>(p.p_filesz), (p.p_flags & PF_W) != 0});
    }
    // Advised while the loader's list is held, so that the object cannot be unloaded under it.
    for (const AddressRange& r : droppable_pages(segments, has_text_relocations(*info), walk.page_size))
        if (madvise(reinterpret_cast<void*>(r.start), r.end - r.start, MADV_DONTNEED) == 0) walk.released += r.end - r.start;
    return 0;
}

}  // namespace

std::size_t release_clean_file_pages() {
    Walk walk;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return 0;
    walk.page_size = static_cast<std::size_t>(page);
    dl_iterate_phdr(release_object, &walk);
    return walk.released;
}

}  // namespace yurn
