#include "shell/entry.hpp"

#include <algorithm>

#include "shell/crash_dumps.hpp"
#include "shell/crash_trace.hpp"
#include "shell/data_folder.hpp"
#include "shell/trace.hpp"
#include "shell/update_helper.hpp"
#include "updater/update_key.hpp"
#include "util/debug_print.hpp"
#include "util/output.hpp"

namespace yurn {
namespace {

bool has_argument(const std::vector<std::string>& args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

DebugValue choice_value(const Choice& choice) {
    return DebugValue::record("Choice", {{"id", DebugValue::text(choice.id)}, {"name", DebugValue::text(choice.name)}});
}

DebugValue choices_value(const std::vector<Choice>& choices) {
    std::vector<DebugValue> items;
    items.reserve(choices.size());
    for (const auto& choice : choices) items.push_back(choice_value(choice));
    return DebugValue::list(std::move(items));
}

DebugValue snapshot_value(const Snapshot& s) {
    return DebugValue::record("Snapshot", {
                                              {"inputs", choices_value(s.inputs)},
                                              {"outputs", choices_value(s.outputs)},
                                              {"input_name", DebugValue::text(s.input_name)},
                                              {"output_name", DebugValue::text(s.output_name)},
                                              {"level", DebugValue::f32(s.level)},
                                              {"testing_mic", DebugValue::flag(s.testing_mic)},
                                              {"testing_output", DebugValue::flag(s.testing_output)},
                                              {"error", DebugValue::text(s.error)},
                                              {"status", DebugValue::text(s.status)},
                                          });
}

}  // namespace

Result<Snapshot> build_device_snapshot(AudioDeviceQueries& audio) {
    auto inputs = audio.list_audio_devices(true);
    if (!inputs) return fail(inputs.error());
    auto outputs = audio.list_audio_devices(false);
    if (!outputs) return fail(outputs.error());
    auto input = audio.resolve_setup_device_name("os-default", true);
    auto output = audio.resolve_setup_device_name("os-default", false);

    Snapshot snapshot;
    snapshot.inputs = std::move(inputs).value();
    snapshot.outputs = std::move(outputs).value();
    snapshot.input_name = input ? *input : input.error();
    snapshot.output_name = output ? *output : output.error();
    return snapshot;
}

std::string format_snapshot_result(const Result<Snapshot>& result) {
    if (result) return debug_result_multi(true, snapshot_value(*result));
    return debug_result_multi(false, DebugValue::text(result.error()));
}

std::string format_smoke_result(const Status& result) {
    if (result) return debug_result_single(true, DebugValue::unit());
    return debug_result_single(false, DebugValue::text(result.error()));
}

Course choose_course(const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[1] == "--apply-update-ticket")
        return args.size() == 2 ? Course::EndAtOnce : Course::UpdateHelper;
    if (has_argument(args, "--audio-list")) return Course::AudioList;
    if (has_argument(args, "--audio-smoke-output")) return Course::SmokeTest;
    return Course::Windowed;
}

int run_main(const std::vector<std::string>& args, const EntryEnvironment& environment) {
    ignore_sigpipe();
    const Course course = choose_course(args);
    if (course == Course::EndAtOnce) return 0;
    if (course == Course::UpdateHelper) {
        const std::string key = environment.update_key.empty() ? kBuiltInUpdateKey : environment.update_key;
        return run_update_helper(args[2], key, environment.parent_wait);
    }

    // The hook that start_trace installs also writes crash reports when the user switched them on.
    if (start_trace(data_folder().path)) apply_crash_report_setting();

    AudioDeviceQueries& audio = environment.audio ? *environment.audio : system_audio_devices();
    switch (course) {
        case Course::AudioList:
            write_stdout(format_snapshot_result(build_device_snapshot(audio)) + "\n");
            return 0;
        case Course::SmokeTest:
            write_stdout(format_smoke_result(audio.run_output_smoke_test()) + "\n");
            return 0;
        default:
            return environment.run_windowed ? environment.run_windowed() : 0;
    }
}

}  // namespace yurn
