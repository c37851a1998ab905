// The strict record reader and the record writers on chat history pages, the chat storage and the
// settings file, side by side with a DOM parse and dump of the same bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/chat_records.hpp"
#include "records/json.hpp"
#include "records/settings_records.hpp"

namespace {

using namespace yurn;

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

// Decoded texts as people write them: quotes, backslashes, line breaks and tabs that the writer
// escapes, a control character, and non-ASCII that it writes as it is.
const char* const texts[] = {
    "Hello \"friend\", see you at 8?",
    "caf\u00e9 \u2615 \U0001F600 na\u00efve",
    "Gr\u00fc\u00dfe aus K\u00f6ln \u2014 \u00e7a va?",
    "line one\nline two\ttabbed \\ backslash",
    "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3082\u5c11\u3057",
    "plain ascii words for the common case",
    "C:\\Users\\\u00c5sa\\Music \x07 bell",
    "\u041f\u0440\u0438\u0432\u0435\u0442, \u043a\u0430\u043a \u0434\u0435\u043b\u0430? \U0001F44B",
};
constexpr std::size_t text_count = sizeof texts / sizeof texts[0];

const char* const names[] = {"Zo\u00eb", "\u00c5sa Lindqvist", "Ren\u00e9 \"Rene\" M.", "\u7530\u4e2d \u592a\u90ce",
                             "kit\\cat", "Ma\u0142gorzata", "Olu", "Desk (2)"};
constexpr std::size_t name_count = sizeof names / sizeof names[0];

struct Lcg {
    std::uint32_t state;
    std::uint32_t next() { return state = state * 1103515245u + 12345u; }
};

// The high bits: the low ones of this generator repeat quickly.
std::size_t pick(Lcg& rng, std::size_t n) { return (rng.next() >> 16) % n; }

std::string some_text(Lcg& rng, std::size_t max_parts) {
    std::string out;
    const std::size_t parts = 1 + pick(rng, max_parts);
    for (std::size_t p = 0; p < parts; ++p) {
        if (p) out += ' ';
        out += texts[pick(rng, text_count)];
    }
    return out;
}

// The chat storage of an account in 12 Yurns: 10,000 messages in all, members, and an outbox with
// a rejected entry.
Cache make_chat_cache() {
    constexpr std::size_t rooms = 12;
    constexpr std::size_t messages = 10000;
    Lcg rng{2024};
    Cache cache;
    for (std::size_t r = 0; r < rooms; ++r) {
        Room room;
        for (std::size_t m = 0; m < 4 + r % 5; ++m)
            room.members.push_back(Member{"user-" + std::to_string((r * 7 + m) % 97), names[(r + m) % name_count], m == 0});
        room.next_before = r % 3 == 0 ? std::nullopt : std::optional<std::uint64_t>(9000000000000u + r);
        cache.rooms.emplace("y-" + std::to_string(1000 + r * 37), std::move(room));
    }
    std::uint64_t id = 9000000000100u;
    auto room = cache.rooms.begin();
    for (std::size_t i = 0; i < messages; ++i, ++id) {
        if (room == cache.rooms.end()) room = cache.rooms.begin();
        Room& target = (room++)->second;
        Message m;
        m.id = id;
        m.user_id = target.members[pick(rng, target.members.size())].id;
        m.body = some_text(rng, 4);
        m.created_at = 1714560000000 + static_cast<std::int64_t>(i) * 1375;
        if (i % 3 == 0) m.client_message_id = "3f2b8c1e-9a4d-4b7e-8c21-" + std::to_string(100000000000 + i);
        target.cursor = id;
        target.messages.push_back(std::move(m));
    }
    for (std::size_t i = 0; i < 5; ++i) {
        Pending p{"c-" + std::to_string(i), cache.rooms.begin()->first, some_text(rng, 2), std::nullopt};
        if (i == 4) p.error = "You can\u2019t send messages in this Yurn.";
        cache.outbox.push_back(std::move(p));
    }
    return cache;
}

// A settings file with four working presets, ten parked audio profiles and a few local chats.
Saved make_settings() {
    Lcg rng{77};
    const char* const inputs[] = {
        "alsa_input.usb-Focusrite_Scarlett_2i2_USB-00.analog-stereo",
        "alsa_input.pci-0000_00_1f.3.analog-stereo",
        "bluez_input.00_1B_66_AA_BB_CC.0",
        "{0.0.1.00000000}.{5c3a2b1e-9f7d-4e8a-b6c5-d4e3f2a1b0c9}",
    };
    const char* const outputs[] = {
        "alsa_output.pci-0000_00_1f.3.analog-stereo",
        "bluez_output.00_1B_66_AA_BB_CC.1",
        "alsa_output.usb-Focusrite_Scarlett_2i2_USB-00.analog-stereo",
        "{0.0.0.00000000}.{8d2e4f6a-1b3c-4d5e-9f70-a1b2c3d4e5f6}",
    };
    const auto preset = [&](std::size_t i) {
        Preset p;
        if (i % 4 != 3) {
            p.input_id = inputs[pick(rng, 4)];
            p.output_id = outputs[(i + 1) % 4];
        }
        p.name = std::string(names[i % name_count]) + " \u2014 #" + std::to_string(i);
        p.mic = i % 2 ? "Scarlett 2i2 \u2014 \"Mic 1\"" : "Table microphone";
        p.output = i % 3 ? "Kopfh\u00f6rer (USB)" : "Desk speakers";
        p.icon = i % 6;
        return p;
    };
    Saved s;
    for (std::size_t i = 0; i < 4; ++i) s.presets.push_back(preset(i));
    s.selected = 2;
    s.chats.resize(3);
    for (std::size_t i = 0; i < 18; ++i)
        s.chats[i % 3].push_back(Chat{i % 2 ? "you" : "\u00c5sa", some_text(rng, 3),
                                      "2024-05-0" + std::to_string(1 + i % 9) + "T10:" + std::to_string(10 + i) + ":00Z"});
    for (std::size_t a = 0; a < 10; ++a) {
        const std::string account = "https://chat.yurn.example|u-" + std::to_string(4000 + a * 13);
        AudioProfile profile;
        for (std::size_t i = 0; i < 1 + a % 4; ++i) profile.presets.push_back(preset(a * 4 + i));
        profile.selected = a % profile.presets.size();
        profile.os_default = a % 5 == 0;
        s.audio_profiles.emplace(account, std::move(profile));
        s.last_yurns.emplace(account, "y-" + std::to_string(1000 + a * 37));
    }
    s.audio_owner = "https://chat.yurn.example|u-4000";
    s.legacy_audio_claimed = true;
    return s;
}

[[noreturn]] void broken(const std::string& what) {
    std::cerr << what << '\n';
    std::abort();
}

struct ChatDocument {
    Cache cache = make_chat_cache();
    std::string bytes = write_chat_cache(cache);
    nlohmann::json dom = nlohmann::json::parse(bytes);
    ChatDocument() {
        auto back = read_chat_cache(bytes);
        if (!back.ok() || !(*back == cache)) broken("the chat storage document does not read back");
    }
};
const ChatDocument& chat_document() {
    static const ChatDocument document;
    return document;
}

struct SettingsDocument {
    Saved saved = make_settings();
    std::string bytes = write_json_pretty(saved).value();
    nlohmann::json dom = nlohmann::json::parse(bytes);
    SettingsDocument() {
        auto back = read_json<Saved>(bytes);
        if (!back.ok() || !(*back == saved)) broken("the settings document does not read back");
    }
};
const SettingsDocument& settings_document() {
    static const SettingsDocument document;
    return document;
}

void processed(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["doc_bytes"] = static_cast<double>(bytes);
}

template <class Read>
void strict(benchmark::State& state, const std::string& bytes, Read read) {
    for (auto _ : state) {
        auto record = read(bytes);
        if (!record.ok()) {
            state.SkipWithError(record.error().describe().c_str());
            break;
        }
        benchmark::DoNotOptimize(record);
    }
    processed(state, bytes.size());
}

void dom(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(bytes);
        benchmark::DoNotOptimize(value);
    }
    processed(state, bytes.size());
}

template <class Write>
void write(benchmark::State& state, Write write_one) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = write_one();
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    processed(state, size);
}

const auto read_page = [](const std::string& b) { return read_chat_page(b); };

void BM_Page100_Strict(benchmark::State& state) { strict(state, page_100(), read_page); }
void BM_Page100_Dom(benchmark::State& state) { dom(state, page_100()); }
void BM_Large_Strict(benchmark::State& state) { strict(state, page_large(), read_page); }
void BM_Large_Dom(benchmark::State& state) { dom(state, page_large()); }

void BM_ChatCache_Read(benchmark::State& state) {
    strict(state, chat_document().bytes, [](const std::string& b) { return read_chat_cache(b); });
}
// The same read through nlohmann's lexer alone, which the reader falls back on for input it refuses.
void BM_ChatCache_ReadByParser(benchmark::State& state) {
    const std::string& bytes = chat_document().bytes;
    for (auto _ : state) {
        Cache cache;
        if (auto error = yurn::json::detail::read_bytes_by_parser(bytes, &cache, yurn::json::type_of<Cache>())) {
            state.SkipWithError(error->describe().c_str());
            break;
        }
        benchmark::DoNotOptimize(cache);
    }
    processed(state, bytes.size());
}
void BM_ChatCache_DomParse(benchmark::State& state) { dom(state, chat_document().bytes); }
void BM_ChatCache_Write(benchmark::State& state) {
    const Cache& cache = chat_document().cache;
    write(state, [&] { return write_chat_cache(cache); });
}
void BM_ChatCache_DomDump(benchmark::State& state) {
    const nlohmann::json& value = chat_document().dom;
    write(state, [&] { return value.dump(); });
}

void BM_Settings_Read(benchmark::State& state) {
    strict(state, settings_document().bytes, [](const std::string& b) { return read_json<Saved>(b); });
}
void BM_Settings_DomParse(benchmark::State& state) { dom(state, settings_document().bytes); }
void BM_Settings_Write(benchmark::State& state) {
    const Saved& saved = settings_document().saved;
    write(state, [&] { return write_json_pretty(saved).value(); });
}
void BM_Settings_DomDump(benchmark::State& state) {
    const nlohmann::json& value = settings_document().dom;
    write(state, [&] { return value.dump(2); });
}

BENCHMARK(BM_Page100_Strict);
BENCHMARK(BM_Page100_Dom);
BENCHMARK(BM_Large_Strict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_Dom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatCache_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatCache_ReadByParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatCache_DomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatCache_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatCache_DomDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Settings_Read)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Settings_DomParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Settings_Write)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Settings_DomDump)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
