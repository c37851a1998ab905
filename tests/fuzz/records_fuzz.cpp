// Feeds arbitrary bytes to the record readers. Whatever reads must write, and what is written must
// read back, from bytes and from a parsed value, as the same record.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/json.hpp"
#include "records/media_records.hpp"
#include "records/sample_record.hpp"
#include "records/update_records.hpp"

namespace {

using namespace yurn;

[[noreturn]] void broken(const char* what, std::string_view bytes) {
    std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(bytes.size()), bytes.data());
    std::abort();
}

// A float that went through a double on the parsed-value path may land one step away.
bool same(const test::Sample& a, const test::Sample& b) {
    if (a == b) return true;
    test::Sample c = b;
    if (std::nextafter(a.f32, b.f32) == b.f32) c.f32 = a.f32;
    return a == c;
}
template <class T>
bool same(const T& a, const T& b) {
    return a == b;
}

template <class T, class FromBytes, class FromValue>
void check(std::string_view bytes, FromBytes from_bytes, FromValue from_value) {
    auto first = from_bytes(bytes);
    if (!first.ok()) return;
    for (bool pretty : {false, true}) {
        auto written = pretty ? write_json_pretty(*first) : write_json(*first);
        if (!written.ok()) broken("a record that was read failed to write", bytes);
        auto again = from_bytes(*written);
        if (!again.ok() || !(*again == *first)) broken("a written record read back differently", *written);
        auto value = nlohmann::json::parse(*written, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) broken("a written record is not JSON", *written);
        auto from_parsed = from_value(value);
        if (!from_parsed.ok() || !same(*from_parsed, *first)) broken("a parsed value read differently", *written);
    }
}

template <class R>
void check_record(std::string_view bytes) {
    check<R>(bytes, [](std::string_view b) { return read_json<R>(b); },
             [](const nlohmann::json& v) { return read_json_value<R>(v); });
}

template <class R>
void check_list(std::string_view bytes) {
    check<std::vector<R>>(bytes, [](std::string_view b) { return read_json_list<R>(b); },
                          [](const nlohmann::json& v) { return read_json_list<R>(v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_record<test::Sample>(bytes);
    check_record<Envelope>(bytes);
    check_record<Release>(bytes);
    check_record<Ticket>(bytes);
    check_list<test::Inner>(bytes);
    check_list<Reference>(bytes);

    // The parsed-value readers on whatever the parser accepts, duplicates and all.
    auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) {
        (void)read_json_value<test::Sample>(value);
        (void)read_json_value<Ticket>(value);
        (void)read_json_list<Reference>(value);
    }
    return 0;
}
