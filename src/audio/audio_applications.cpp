#include "audio/audio_applications.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <map>
#include <set>

#include "audio/pulse_loop.hpp"
#include "util/unicode.hpp"

namespace yurn {

namespace {

constexpr std::size_t kMaxParentChain = 256;

struct Reading {
    PlaybackStreams server;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol || !info) return;
    static_cast<Reading*>(data)->server.sinks.push_back(info->index);
}

void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    if (eol || !info) return;
    PlayingStream stream;
    stream.sink = info->sink;
    if (info->proplist)
        if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID))
            stream.process_id = parse_process_id(pid);
    static_cast<Reading*>(data)->server.streams.push_back(stream);
}

}  // namespace

std::optional<std::uint32_t> parse_process_id(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string executable_name(std::string_view image_path) {
    const auto slash = image_path.rfind('/');
    return std::string(slash == std::string_view::npos ? image_path : image_path.substr(slash + 1));
}

std::optional<std::string> process_image_path(std::uint32_t process_id) {
    if (process_id == 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(process_id) + "/exe";
    std::array<char, 4096> buffer{};
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    // An executable replaced while it runs (an update) still names the program it was.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

std::optional<std::uint32_t> process_parent(std::uint32_t process_id) {
    if (process_id == 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(process_id) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses, so read after
    // the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
    std::string_view rest = std::string_view(line).substr(close + 2);  // "S 1234 ..."
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank + 1);
    return parse_process_id(rest.substr(0, rest.find(' ')));
}

bool in_process_tree(std::uint32_t process_id, std::uint32_t root, const ParentReader& parent_of) {
    std::uint32_t at = process_id;
    for (std::size_t step = 0; step <= kMaxParentChain; ++step) {
        if (at == root) return true;
        if (at <= 1) return false;
        const auto parent = parent_of(at);
        if (!parent || *parent == at) return false;
        at = *parent;
    }
    return false;
}

std::vector<AudioApplication> select_audio_applications(const PlaybackStreams& server, std::uint32_t own_process,
                                                         const ImagePathReader& image_path) {
    std::map<std::uint32_t, std::size_t> per_sink;  // streams taken so far on each listed sink
    for (std::size_t i = 0; i < server.sinks.size() && i < kMaxListedSinks; ++i) per_sink.emplace(server.sinks[i], 0);
    std::set<std::uint32_t> seen;
    std::vector<std::pair<std::string, AudioApplication>> found;  // lower-cased name first
    for (const PlayingStream& stream : server.streams) {
        const auto sink = per_sink.find(stream.sink);
        if (sink == per_sink.end() || sink->second >= kMaxListedStreamsPerSink) continue;
        ++sink->second;
        if (!stream.process_id) continue;
        const std::uint32_t pid = *stream.process_id;
        if (pid == 0 || pid == own_process || seen.contains(pid)) continue;
        const auto path = image_path(pid);
        if (!path) continue;
        std::string name = executable_name(*path);
        std::string lower = to_lower_full(name);
        if (name.empty() || lower.find("yurn") != std::string::npos) continue;
        seen.insert(pid);
        found.emplace_back(std::move(lower), AudioApplication{pid, std::move(name)});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AudioApplication> list;
    list.reserve(found.size());
    for (auto& entry : found) list.push_back(std::move(entry.second));
    return list;
}

Result<std::vector<AudioApplication>> list_audio_applications() {
    PulseLoop loop;
    if (auto opened = loop.open("Yurn application list"); !opened) return fail(opened.error());
    Reading reading;
    if (!loop.wait(pa_context_get_sink_info_list(loop.context(), &on_sink, &reading)) ||
        !loop.wait(pa_context_get_sink_input_info_list(loop.context(), &on_sink_input, &reading)))
        return fail("The applications playing sound could not be read: " + loop.error_text());
    return select_audio_applications(reading.server, static_cast<std::uint32_t>(getpid()), &process_image_path);
}

}  // namespace yurn
