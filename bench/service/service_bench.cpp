// The API worker's live chat on its hot paths: one worker turn that takes a full batch of 32 chat
// messages from the event socket (merge, cursor, snapshot, save) while the account's storage holds
// 10,000 messages in several rooms, and the save of such a storage taken apart: encoding alone,
// encoding and writing without the flush, the whole save, and a save with nothing changed.
// Budgets: a turn under 2.5 ms of CPU, a save under 20 ms.
//
// Both write through the scratch folder under TMPDIR (the system's temporary folder when unset),
// and every save is flushed to the disk: on a loaded disk the kernel's share of that flush is
// most of a turn's CPU time. TMPDIR=/dev/shm measures the program's own work alone.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "service/chat_storage.hpp"
#include "service/fake_event_socket.hpp"
#include "service/live_chat.hpp"
#include "util/clock.hpp"

namespace {

using namespace yurn;

constexpr std::int64_t kNow = 1'700'000'000'000;

// A folder of its own under the system's temporary folder, removed at the end.
struct ScratchFolder {
    ScratchFolder() {
        path = std::filesystem::temp_directory_path() / ("yurn-service-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

Message message(std::uint64_t id) {
    return Message{id, id % 3 ? "u2" : "u1", "A message of ordinary length, with a few words \u2014 #" + std::to_string(id),
                   kNow + static_cast<std::int64_t>(id) * 1000, std::nullopt};
}

std::string created_frame(std::uint64_t id) {
    return R"({"type":"message.created","yurn_id":"y1","message":{"id":)" + std::to_string(id) +
           R"(,"user_id":"u2","body":"A live message with a few words \u2014 #)" + std::to_string(id) +
           R"(","created_at":1700000000000}})";
}

Room history(std::size_t count) {
    Room room;
    for (std::uint64_t id = 1; id <= count; ++id) room.messages.push_back(message(id));
    room.cursor = count;
    room.members = {{"u1", "Ann", true}, {"u2", "Bo", false}};
    return room;
}

// An account that has opened five Yurns: 10,000 stored messages, "y1" being one of them.
constexpr std::size_t kStoredMessages = 10'000;
constexpr int kStoredRooms = 5;

void fill_store(Cache& cache) {
    for (int room = 1; room <= kStoredRooms; ++room)
        cache.rooms["y" + std::to_string(room)] = history(kStoredMessages / kStoredRooms);
}

void BM_LiveChatTurn_32Frames(benchmark::State& state) {
    ScratchFolder folder;
    ManualClock clock{kNow};
    const ServiceUrl origin = resolve_service_origin("https://chat.example").value();
    test::FakeHttp http;
    const HttpSend send = http.sender();
    test::FakeSocketOpener sockets;
    const EventSocketOpener opener = sockets.opener();
    const StreamLinks links{origin, "tok-1", 1, send, opener, clock};
    const RandomSource random = [] { return std::uint64_t{0}; };
    LiveChat chat = open_live_chat(load_chat_storage_at(folder.path / "chat.json", "u1"), clock);
    fill_store(chat.storage.cache);
    const Room start = chat.storage.cache.rooms["y1"];
    select_chat_yurn(chat, "y1", clock);
    chat.token_generation = 1;
    chat.members_needed = false;
    chat.history_needed = false;
    std::uint64_t next_id = 1'000'000;
    for (auto _ : state) {
        state.PauseTiming();
        chat.storage.cache.rooms["y1"] = start;
        chat.members_needed = false;
        if (!chat.socket) (void)live_chat_session(chat, links);
        test::FakeConnection& connection = sockets.last();
        for (int i = 0; i < 32; ++i) connection.text(created_frame(next_id++));
        state.ResumeTiming();

        StreamPassOutcome outcome = service_live_chat(chat, links, random);
        benchmark::DoNotOptimize(outcome);
    }
    if (!chat.socket || chat.storage.cache.rooms["y1"].messages.size() != start.messages.size() + 32)
        state.SkipWithError("the turn did not take the 32 messages");
}

void BM_ChatStorageEncode_10000(benchmark::State& state) {
    Cache cache;
    fill_store(cache);
    std::string out;
    for (auto _ : state) {
        write_chat_cache(cache, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["file_bytes"] = static_cast<double>(out.size());
}

// Each iteration changes one message, so no save is skipped; `flush` chooses whether the file and
// its folder are flushed to the disk.
void save_changed(benchmark::State& state, bool flush) {
    ScratchFolder folder;
    ChatStorage storage = load_chat_storage_at(folder.path / "chat.json", "u1");
    fill_store(storage.cache);
    detail::AtomicWriteSteps steps = detail::system_write_steps();
    if (!flush) steps.sync = [](int) { return 0; };
    std::string& body = storage.cache.rooms["y1"].messages.back().body;
    std::uint64_t turn = 0;
    for (auto _ : state) {
        body.back() = static_cast<char>('0' + turn++ % 10);
        Status saved = detail::save_chat_storage(storage, steps);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(storage.path));
}

void BM_ChatStorageSaveNoFlush_10000(benchmark::State& state) { save_changed(state, false); }
void BM_ChatStorageSave_10000(benchmark::State& state) { save_changed(state, true); }

void BM_ChatStorageSaveUnchanged_10000(benchmark::State& state) {
    ScratchFolder folder;
    ChatStorage storage = load_chat_storage_at(folder.path / "chat.json", "u1");
    fill_store(storage.cache);
    for (auto _ : state) {
        Status saved = save_chat_storage(storage);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_LiveChatTurn_32Frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatStorageEncode_10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatStorageSaveNoFlush_10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatStorageSave_10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatStorageSaveUnchanged_10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
