// The strict record reader on chat history pages, side by side with a DOM parse of the same bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json.hpp"

namespace {

using namespace yurn;

struct Message {
    std::uint64_t id = 0;
    std::string user_id;
    std::string body;
    std::int64_t created_at = 0;
    std::optional<std::string> client_message_id;
};

const json::RecordSchema& json_record(const Message*) {
    static const json::RecordSchema schema{"Message", {
        json::required<&Message::id>("id"),
        json::required<&Message::user_id>("user_id"),
        json::required<&Message::body>("body"),
        json::required<&Message::created_at>("created_at"),
        json::optional<&Message::client_message_id>("client_message_id"),
    }};
    return schema;
}

struct Page {
    std::vector<Message> messages;
    std::optional<std::uint64_t> next_before;
    std::optional<std::uint64_t> next_after;
};

const json::RecordSchema& json_record(const Page*) {
    static const json::RecordSchema schema{"Page", {
        json::required<&Page::messages>("messages"),
        json::optional<&Page::next_before>("nextBefore"),
        json::optional<&Page::next_after>("nextAfter"),
    }};
    return schema;
}

// A deterministic page as the service would send it: bodies with quotes, line breaks, non-ASCII
// text and \u escapes, every third message with an id of its own, and keys the record skips.
std::string make_page(std::size_t count, std::size_t body_repeat) {
    static const char* const pieces[] = {
        R"(Hello \"friend\", see you at 8?)", R"(caf\u00e9 \u2615 \ud83d\ude00 na\u00efve)", "Grüße aus Köln — ça va? ",
        R"(line one\nline two\ttabbed \\ backslash)", "日本語のテキストも少し", "plain ascii words for the common case "};
    std::string out = R"({"messages":[)";
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i) out += ',';
        out += R"({"id":)" + std::to_string(9000000000000u + i);
        out += R"(,"user_id":"user-)" + std::to_string(seed % 97) + R"(","body":")";
        const std::size_t parts = 1 + (seed >> 8) % 4;
        for (std::size_t r = 0; r < body_repeat; ++r)
            for (std::size_t p = 0; p < parts; ++p) out += pieces[(seed >> (p + 3)) % 6];
        out += R"(","created_at":)" + std::to_string(1700000000000 + static_cast<std::int64_t>(i) * 1375);
        if (i % 3 == 0)
            out += R"(,"client_message_id":"3f2b8c1e-9a4d-4b7e-8c21-)" + std::to_string(100000000000 + i) + '"';
        else
            out += R"(,"client_message_id":null)";
        if (i % 5 == 0) out += R"(,"reactions":[{"emoji":"\ud83d\udc4d","count":2}],"edited":false)";
        out += '}';
    }
    out += R"(],"nextBefore":8999999999999,"nextAfter":null})";
    return out;
}

const std::string& page_100() {
    static const std::string page = make_page(100, 1);
    return page;
}

// About 5 MB: many messages with longer bodies.
const std::string& page_large() {
    static const std::string page = make_page(13000, 3);
    return page;
}

void strict(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        auto page = read_json<Page>(bytes);
        if (!page.ok()) state.SkipWithError(page.error().describe().c_str());
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void dom(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(bytes);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Page100_Strict(benchmark::State& state) { strict(state, page_100()); }
void BM_Page100_Dom(benchmark::State& state) { dom(state, page_100()); }
void BM_Large_Strict(benchmark::State& state) { strict(state, page_large()); }
void BM_Large_Dom(benchmark::State& state) { dom(state, page_large()); }

BENCHMARK(BM_Page100_Strict);
BENCHMARK(BM_Page100_Dom);
BENCHMARK(BM_Large_Strict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_Dom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
