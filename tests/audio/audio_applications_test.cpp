// Which playing streams become entries of the application list, and the process facts it reads.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "audio/audio_applications.hpp"

namespace yurn {
namespace {

constexpr std::uint32_t kOwn = 777;

ImagePathReader paths(std::map<std::uint32_t, std::string> table) {
    return [table = std::move(table)](std::uint32_t pid) -> std::optional<std::string> {
        const auto it = table.find(pid);
        if (it == table.end()) return std::nullopt;
        return it->second;
    };
}

TEST(AudioApplications, OneEntryPerProcessSortedByLowerCasedNameWithoutThoseThatMustNotBeShared) {
    PlaybackStreams server;
    server.sinks = {3, 9};
    server.streams = {
        {3, 40},  {9, 41},           {3, 42},  {3, 40},  // 40 twice: listed once
        {3, 0},   {3, kOwn},         {3, std::nullopt},  // process 0, ourselves, no process id
        {9, 43},  {9, 44},           {3, 45},  {3, 46},  {9, 47},
        {12, 48},                                         // a sink the server did not list
    };
    const auto reader = paths({{40, "/usr/bin/zeta"},
                               {41, "/opt/Alpha/Alpha"},
                               {42, "/usr/lib/beta"},
                               {0, "/sbin/init"},
                               {kOwn, "/usr/bin/player"},
                               {43, "/usr/bin/yurn-helper"},
                               {44, "/home/u/MyYURNtool"},
                               // 45 has no readable image
                               {46, "/usr/bin/beta"},  // a second process of beta's name
                               {47, "/usr/bin/Émile"},
                               {48, "/usr/bin/elsewhere"}});
    const std::vector<AudioApplication> expected = {
        {41, "Alpha"}, {42, "beta"}, {46, "beta"}, {40, "zeta"}, {47, "Émile"}};  // by bytes: "é" > "z"
    EXPECT_EQ(select_audio_applications(server, kOwn, reader), expected);
}

TEST(AudioApplications, OnlyTheFirst32SinksAndTheFirst128StreamsOfEachAreLookedAt) {
    PlaybackStreams server;
    for (std::uint32_t sink = 0; sink < 33; ++sink) server.sinks.push_back(sink);
    std::map<std::uint32_t, std::string> images;
    // Sink 0 carries 129 streams of processes 1000...1128, sink 31 one more, sink 32 one.
    for (std::uint32_t i = 0; i < 129; ++i) {
        server.streams.push_back({0, 1000 + i});
        images[1000 + i] = "/bin/app" + std::to_string(1000 + i);
    }
    server.streams.push_back({31, 2000});
    server.streams.push_back({32, 3000});
    images[2000] = "/bin/app2000";
    images[3000] = "/bin/app3000";
    const auto list = select_audio_applications(server, kOwn, paths(images));
    ASSERT_EQ(list.size(), 129u);
    std::vector<std::uint32_t> pids;
    for (const auto& app : list) pids.push_back(app.process_id);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 1128u), 0);  // the 129th stream of sink 0
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 2000u), 1);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 3000u), 0);  // the 33rd sink
}

TEST(AudioApplications, ProcessIdsAreDecimalDigitsThatFit32Bits) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"4242", 4242},         {"0", 0},          {"00012", 12},        {"4294967295", 4294967295u},
        {"4294967296", {}},     {"99999999999", {}}, {"", {}},           {"-1", {}},
        {"+5", {}},             {" 12", {}},       {"12 ", {}},          {"12a", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_process_id(text), expected) << '"' << text << '"';
}

TEST(AudioApplications, ExecutableNamesAreTheLastPathPart) {
    EXPECT_EQ(executable_name("/usr/lib/firefox/firefox"), "firefox");
    EXPECT_EQ(executable_name("/opt/My Player (beta)/My Player"), "My Player");
    EXPECT_EQ(executable_name("plain"), "plain");
    EXPECT_EQ(executable_name("/ends/with/"), "");
}

TEST(AudioApplications, TheProcessTreeFollowsParentsAndStopsAtLoopsAndGaps) {
    const std::map<std::uint32_t, std::uint32_t> parents = {
        {30, 20}, {20, 10}, {10, 1}, {11, 1}, {50, 51}, {51, 50}, {60, 61} /* 61 is gone */};
    const ParentReader parent_of = [&](std::uint32_t pid) -> std::optional<std::uint32_t> {
        const auto it = parents.find(pid);
        if (it == parents.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        std::uint32_t pid, root;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{10, 10, true},
                                           {20, 10, true},
                                           {30, 10, true},
                                           {30, 20, true},
                                           {10, 20, false},
                                           {11, 10, false},
                                           {50, 10, false},
                                           {60, 10, false},
                                           {99, 10, false}})
        EXPECT_EQ(in_process_tree(c.pid, c.root, parent_of), c.expected) << c.pid << " under " << c.root;
}

TEST(AudioApplications, ReadsTheImageAndParentOfALiveProcess) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(process_image_path(static_cast<std::uint32_t>(getpid())), std::string(self));
    EXPECT_EQ(process_parent(static_cast<std::uint32_t>(getpid())), static_cast<std::uint32_t>(getppid()));
    EXPECT_EQ(process_image_path(0), std::nullopt);
    EXPECT_EQ(process_parent(0), std::nullopt);
    EXPECT_TRUE(in_process_tree(static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(getppid()),
                                &process_parent));
}

}  // namespace
}  // namespace yurn
