#include "shell/entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

#include "support/temp_dir.hpp"

namespace yurn {
namespace {

TEST(Course, IsChosenFromExactArguments) {
    using V = std::vector<std::string>;
    struct Case {
        V args;
        Course course;
    } cases[] = {
        {{"yurn"}, Course::Windowed},
        {{"yurn", "--apply-update-ticket"}, Course::EndAtOnce},
        {{"yurn", "--apply-update-ticket", "t.json"}, Course::UpdateHelper},
        {{"yurn", "--apply-update-ticket", "t.json", "--audio-list"}, Course::UpdateHelper},
        {{"yurn", "x", "--apply-update-ticket", "t.json"}, Course::Windowed},
        {{"yurn", "x", "--audio-list"}, Course::AudioList},
        {{"--audio-list"}, Course::AudioList},
        {{"yurn", "--audio-smoke-output", "--audio-list"}, Course::AudioList},
        {{"yurn", "--audio-smoke-output"}, Course::SmokeTest},
        {{"yurn", "--Audio-List"}, Course::Windowed},
        {{"yurn", "--audio-list=1"}, Course::Windowed},
        {{"yurn", "--audio-lis"}, Course::Windowed},
        {{"yurn", "--audio-smoke-outputs"}, Course::Windowed},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(choose_course(c.args), c.course) << joined;
    }
}

class ScriptedAudio final : public AudioDeviceQueries {
public:
    Result<std::vector<Choice>> inputs = std::vector<Choice>{};
    Result<std::vector<Choice>> outputs = std::vector<Choice>{};
    Result<std::string> input_name = std::string("Default mic");
    Result<std::string> output_name = std::string("Default speakers");
    Status smoke;

    Result<std::vector<Choice>> list_audio_devices(bool input) override { return input ? inputs : outputs; }
    Result<std::string> resolve_setup_device_name(const std::string& key, bool input) override {
        EXPECT_EQ(key, "os-default");
        return input ? input_name : output_name;
    }
    Status run_output_smoke_test() override { return smoke; }
};

TEST(DeviceSnapshot, PrintsTheMultiLineForm) {
    ScriptedAudio audio;
    audio.inputs = std::vector<Choice>{{"os-default", "OS Default"}, {"pulse:mic", "Desk \"USB\" mic"}};
    audio.input_name = fail("No OS default device available");
    EXPECT_EQ(format_snapshot_result(build_device_snapshot(audio)),
              "Ok(\n"
              "    Snapshot {\n"
              "        inputs: [\n"
              "            Choice {\n"
              "                id: \"os-default\",\n"
              "                name: \"OS Default\",\n"
              "            },\n"
              "            Choice {\n"
              "                id: \"pulse:mic\",\n"
              "                name: \"Desk \\\"USB\\\" mic\",\n"
              "            },\n"
              "        ],\n"
              "        outputs: [],\n"
              "        input_name: \"No OS default device available\",\n"
              "        output_name: \"Default speakers\",\n"
              "        level: 0.0,\n"
              "        testing_mic: false,\n"
              "        testing_output: false,\n"
              "        error: \"\",\n"
              "        status: \"\",\n"
              "    },\n"
              ")");
}

TEST(DeviceSnapshot, AFailedListingReplacesTheWholeResult) {
    ScriptedAudio audio;
    audio.outputs = fail("Audio devices changed during discovery. Retrying…");
    EXPECT_EQ(format_snapshot_result(build_device_snapshot(audio)),
              "Err(\n    \"Audio devices changed during discovery. Retrying…\",\n)");
    audio.inputs = fail("first");
    EXPECT_EQ(format_snapshot_result(build_device_snapshot(audio)), "Err(\n    \"first\",\n)");
}

TEST(SmokeTest, PrintsTheSingleLineForm) {
    EXPECT_EQ(format_smoke_result(Status{}), "Ok(())");
    EXPECT_EQ(format_smoke_result(fail("Smoke test format not supported: \"F32\"\n")),
              "Err(\"Smoke test format not supported: \\\"F32\\\"\\n\")");
}

// The real program, run in a private data folder.
struct Run {
    int status;
    std::string out;
};

// Standard error joins the output unless `errors_to` names a file for it.
Run run_yurn(const test::TempDir& home, const std::string& args, const std::filesystem::path& errors_to = {}) {
    const std::string errors = errors_to.empty() ? " 2>&1" : " 2>'" + errors_to.string() + "'";
    const std::string command = "env -u LOCALAPPDATA XDG_DATA_HOME='" + (home / "data").string() + "' " +
                                YURN_BINARY + " " + args + errors;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Program, ListsDevicesAfterStartingTheTrace) {
    test::TempDir home;
    auto run = run_yurn(home, "--audio-smoke-output --apply-update-ticket x --audio-list");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.rfind("Ok(\n", 0) == 0 || run.out.rfind("Err(\n    \"", 0) == 0) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
    const auto diagnostics = home / "data" / "yurn" / "diagnostics";
    ASSERT_TRUE(std::filesystem::is_directory(diagnostics));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(diagnostics)) {
        ++files;
        const auto line = test::read_file(entry.path());
        EXPECT_NE(line.find(" v0.1.52 app.start\n"), std::string::npos) << line;
    }
    EXPECT_EQ(files, 1);
}

TEST(Program, SmokeTestPrintsOneLine) {
    test::TempDir home;
    // Standard error apart: a loaded machine may underrun the stream, which the error callback reports there.
    const auto errors = home / "stderr.txt";
    auto run = run_yurn(home, "--audio-smoke-output", errors);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == "Ok(())\n" || run.out.rfind("Err(\"", 0) == 0) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    std::istringstream lines(test::read_file(errors));
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("Output smoke error: ", 0), 0u) << line;
}

TEST(Program, UpdateFlagAloneEndsAtOnceAndWritesNothing) {
    test::TempDir home;
    auto run = run_yurn(home, "--apply-update-ticket");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(home / "data"));
}

TEST(Program, StartsWithoutTraceWhenTheDiagnosticsFolderIsAFile) {
    test::TempDir home;
    std::filesystem::create_directories(home / "data" / "yurn");
    test::write_file(home / "data" / "yurn" / "diagnostics", "not a folder");
    auto run = run_yurn(home, "--audio-list");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test::read_file(home / "data" / "yurn" / "diagnostics"), "not a folder");
}

}  // namespace
}  // namespace yurn
