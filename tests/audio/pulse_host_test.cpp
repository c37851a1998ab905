// The PulseAudio layer against the server scripts/test-env starts: the null sink "yurn_speakers"
// (default output) and the source "yurn_mic" remapped from the sink "yurn_mic_feed".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <signal.h>

#include "audio/device_list.hpp"
#include "audio/device_resolution.hpp"
#include "pulse_fixture.hpp"
#include "tone_analysis.hpp"

namespace yurn {
namespace {

using Module = test::PulseModule;

std::shared_ptr<AudioHost> host() {
    auto host = pulse_audio_host();
    EXPECT_TRUE(host) << host.error();
    return host ? *host : nullptr;
}

using test::Recorder;

TEST(PulseHost, ListsTheTestDevicesByNameAndSkipsMonitors) {
    auto h = host();
    ASSERT_TRUE(h);
    auto inputs = list_audio_devices(*h, true);
    auto outputs = list_audio_devices(*h, false);
    ASSERT_TRUE(inputs && outputs);
    auto has = [](const std::vector<Choice>& list, const std::string& id, const std::string& name) {
        for (auto& c : list)
            if (c.id == id && c.name == name) return true;
        return false;
    };
    EXPECT_EQ((*inputs)[0].id, "os-default");
    EXPECT_TRUE(has(*inputs, "pulseaudio:yurn_mic", "Yurn-Test-Microphone"));
    EXPECT_TRUE(has(*outputs, "pulseaudio:yurn_speakers", "Yurn-Test-Speakers"));
    EXPECT_TRUE(has(*outputs, "pulseaudio:yurn_mic_feed", "Yurn-Test-Mic-Feed"));
    for (auto& c : *inputs) EXPECT_EQ(c.id.find(".monitor"), std::string::npos) << c.id;

    auto speakers = resolve_setup_device(*h, "os-default", false);
    ASSERT_TRUE(speakers) << speakers.error();
    EXPECT_EQ(device_display_name(**speakers), "Yurn-Test-Speakers");
    auto mic = resolve_setup_device(*h, "PulseAudio:yurn_mic", true);
    ASSERT_TRUE(mic) << mic.error();
    auto config = (*mic)->default_config(true);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->channels, 1);
    EXPECT_EQ(config->sample_rate, 48000u);
    EXPECT_FALSE((*mic)->default_config(false));
}

// A host keeps its listing between queries until the server says it changed: a sink loaded or
// unloaded after the first query is in, or gone from, the very next one.
TEST(PulseHost, OneHostSeesDevicesComeAndGoBetweenQueries) {
    auto h = host();
    ASSERT_TRUE(h);
    auto has_sink = [&](const std::string& id) {
        auto devices = h->devices();
        EXPECT_TRUE(devices) << devices.error();
        if (!devices) return false;
        for (const auto& d : *devices)
            if (d->is_output() && d->id() == id) return true;
        return false;
    };
    EXPECT_FALSE(has_sink("yurn_comes_and_goes"));
    EXPECT_TRUE(h->device_by_id("yurn_speakers"));
    {
        Module sink("module-null-sink sink_name=yurn_comes_and_goes rate=48000 channels=2");
        EXPECT_TRUE(has_sink("yurn_comes_and_goes"));
        EXPECT_TRUE(h->device_by_id("yurn_comes_and_goes"));
        EXPECT_TRUE(h->device_by_id("yurn_comes_and_goes.monitor"));
    }
    EXPECT_FALSE(has_sink("yurn_comes_and_goes"));
    EXPECT_FALSE(h->device_by_id("yurn_comes_and_goes"));
    EXPECT_TRUE(h->default_device(false));
}

// A snapshot is the listing of its moment, asked once: a sink loaded after it is not in it, the
// next snapshot has it, and its defaults and lists are the host's own. Other tests load their own
// sinks on the same server meanwhile, so the lists are checked by the devices this test knows.
TEST(PulseHost, ASnapshotAnswersFromTheListingOfItsMoment) {
    auto h = host();
    ASSERT_TRUE(h);
    auto before = h->snapshot();
    ASSERT_TRUE(before);
    Module sink("module-null-sink sink_name=yurn_after_snapshot rate=48000 channels=2");
    auto after = h->snapshot();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->name(), h->name());
    EXPECT_FALSE(before->device_by_id("yurn_after_snapshot"));
    auto added = after->device_by_id("yurn_after_snapshot");
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->is_output());
    auto ids = [](const std::vector<Choice>& list) {
        std::vector<std::string> out;
        for (const Choice& c : list) out.push_back(c.id);
        return out;
    };
    auto contains = [](const std::vector<std::string>& ids, const std::string& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    for (bool input : {false, true}) {
        auto listed = after->default_device(input);
        auto live = h->default_device(input);
        ASSERT_TRUE(listed && live);
        EXPECT_EQ(listed->id(), live->id());
        auto first = list_audio_devices(*after, input);
        ASSERT_TRUE(first);
        // Asked again, the snapshot answers the same, whatever the server has now.
        auto again = list_audio_devices(*after, input);
        ASSERT_TRUE(again);
        EXPECT_EQ(ids(*first), ids(*again));
        const auto listed_ids = ids(*first);
        EXPECT_EQ(listed_ids.front(), "os-default");
        EXPECT_TRUE(contains(listed_ids, input ? "pulseaudio:yurn_mic" : "pulseaudio:yurn_speakers"));
        EXPECT_EQ(contains(listed_ids, "pulseaudio:yurn_after_snapshot"), !input);
        for (const auto& id : listed_ids) EXPECT_EQ(id.find(".monitor"), std::string::npos) << id;
    }
    auto outputs = list_audio_devices(*before, false);
    ASSERT_TRUE(outputs);
    for (const Choice& c : *outputs) EXPECT_NE(c.id, "pulseaudio:yurn_after_snapshot");
}

TEST(PulseHost, OddDeviceFormatsAreReadAsTheyAre) {
    Module source("module-null-source source_name=yurn_six channels=6 rate=44100");
    Module sink("module-null-sink sink_name=yurn_narrow rate=8000 channels=1");
    auto h = host();
    ASSERT_TRUE(h);
    auto six = resolve_setup_device(*h, "pulseaudio:yurn_six", true);
    ASSERT_TRUE(six) << six.error();
    auto c6 = (*six)->default_config(true);
    ASSERT_TRUE(c6);
    EXPECT_EQ(c6->channels, 6);
    EXPECT_EQ(c6->sample_rate, 44100u);
    auto narrow = resolve_setup_device(*h, "pulseaudio:yurn_narrow", false);
    ASSERT_TRUE(narrow) << narrow.error();
    EXPECT_EQ((*narrow)->default_config(false)->sample_rate, 8000u);
    // The server converts: a stereo list entry exists for the six-channel source.
    auto list = (*six)->supported_configs(true);
    ASSERT_TRUE(list);
    bool stereo = false;
    for (auto& e : *list) stereo = stereo || (e.channels == 2 && e.min_rate <= 44100 && e.max_rate >= 44100);
    EXPECT_TRUE(stereo);
}

TEST(PulseHost, AToneWrittenToASinkArrivesAtItsMonitor) {
    // A sink of its own, so that no other test's sound mixes in.
    Module sink("module-null-sink sink_name=yurn_tone_check rate=48000 channels=2");
    auto h = host();
    ASSERT_TRUE(h);
    auto monitor = h->device_by_id("yurn_tone_check.monitor");
    auto speakers = h->device_by_id("yurn_tone_check");
    ASSERT_TRUE(monitor && speakers);

    Recorder recorder;
    recorder.wanted = 48000;  // one second, mono
    auto input = monitor->build_input_stream({1, 48000}, SampleFormat::F32, recorder.data(), recorder.error());
    ASSERT_TRUE(input) << input.error();

    double phase = 0;
    auto output = speakers->build_output_stream(
        {2, 48000}, SampleFormat::F32,
        [&phase](std::span<std::byte> bytes, const OutputTiming& timing) {
            EXPECT_GE(timing.playback_ns, timing.callback_ns);
            auto* f = reinterpret_cast<float*>(bytes.data());
            for (std::size_t i = 0; i + 1 < bytes.size() / sizeof(float); i += 2) {
                f[i] = f[i + 1] = static_cast<float>(0.25 * std::sin(phase));
                phase += 2 * M_PI * 660 / 48000;
            }
        },
        {});
    ASSERT_TRUE(output) << output.error();
    ASSERT_TRUE((*output)->play());
    ASSERT_TRUE((*input)->play());
    ASSERT_TRUE(recorder.wait_full());
    input->reset();
    std::lock_guard lock(recorder.mutex);
    const auto tail = test::strongest_window(recorder.samples, 660, 48000);
    EXPECT_EQ(test::dominant_frequency(tail, 48000), 660);
    EXPECT_NEAR(test::tone_amplitude(tail, 660, 48000), 0.25, 0.02);
}

// The number just after `key` in `text`, when there is one.
std::optional<long> number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    try {
        return std::stol(text.substr(at + key.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TEST(PulseHost, AnOutputStreamLeavesItsSinkSomeMillisecondsWithinTheVoiceTarget) {
    // A sink of its own: the only stream on it decides the latency it is run at.
    Module sink("module-null-sink sink_name=yurn_latency_check rate=48000 channels=2");
    auto h = host();
    ASSERT_TRUE(h);
    auto speakers = h->device_by_id("yurn_latency_check");
    ASSERT_TRUE(speakers);
    auto output = speakers->build_output_stream(
        {2, 48000}, SampleFormat::F32,
        [](std::span<std::byte> bytes, const OutputTiming&) { std::fill(bytes.begin(), bytes.end(), std::byte{0}); }, {});
    ASSERT_TRUE(output) << output.error();
    ASSERT_TRUE((*output)->play());

    const std::string index = test::run_command("pactl list short sinks | awk '$2 == \"yurn_latency_check\" {print $1}'");
    ASSERT_FALSE(index.empty());
    const std::string sink_text = test::run_command("pactl list sinks | awk '/^Sink #/ {on = ($2 == \"#" + index + "\")} on'");
    // A sink asked for no latency of its own runs at its smallest (half a millisecond): its thread
    // wakes thousands of times a second, and a busy machine makes it run dry.
    const auto configured = number_after(sink_text, "configured ");
    ASSERT_TRUE(configured) << sink_text;
    EXPECT_GE(*configured, 4000) << sink_text;
    // What the stream holds ahead of the sink and the sink's own part stay within the 20 ms that
    // the voice output aims at (plus a millisecond of rounding).
    const std::string input_text =
        test::run_command("pactl list sink-inputs | awk '/^Sink Input #/ {block = \"\"; found = 0} {block = block $0 \"\\n\"} /Sink: " + index +
                          "$/ {found = 1} found && /Buffer Latency/ {print block; exit}'");
    const auto buffered = number_after(input_text, "Buffer Latency: ");
    ASSERT_TRUE(buffered) << input_text;
    EXPECT_LE(*buffered + *configured, 21000) << input_text << sink_text;
}

TEST(PulseHost, AnInputStreamAsksItsSourceForOneBlockAtATime) {
    // A monitor of a sink nothing plays to: the recording alone decides the latency it runs at.
    Module sink("module-null-sink sink_name=yurn_fragment_check rate=48000 channels=1");
    auto h = host();
    ASSERT_TRUE(h);
    auto monitor = h->device_by_id("yurn_fragment_check.monitor");
    ASSERT_TRUE(monitor);
    auto input = monitor->build_input_stream({1, 48000}, SampleFormat::F32, [](std::span<const std::byte>) {}, {});
    ASSERT_TRUE(input) << input.error();
    ASSERT_TRUE((*input)->play());

    const std::string source_text = test::run_command(
        "pactl list sources | awk '/^Source #/ {on = 0} /Name: yurn_fragment_check.monitor$/ {on = 1} on'");
    // Each 10 ms block of the microphone goes on its way as soon as it is whole.
    const auto configured = number_after(source_text, "configured ");
    ASSERT_TRUE(configured) << source_text;
    EXPECT_LE(*configured, 10500) << source_text;
}

TEST(PulseHost, AnUnpluggedDeviceFailsItsStreamWithAClearError) {
    Module sink("module-null-sink sink_name=yurn_unplug rate=48000 channels=2");
    auto h = host();
    ASSERT_TRUE(h);
    auto device = h->device_by_id("yurn_unplug");
    ASSERT_TRUE(device);
    Recorder recorder;
    auto output = device->build_output_stream(
        {2, 48000}, SampleFormat::I16, [](std::span<std::byte> b, const OutputTiming&) { std::fill(b.begin(), b.end(), std::byte{0}); },
        recorder.error());
    ASSERT_TRUE(output) << output.error();
    ASSERT_TRUE((*output)->play());
    sink.unload();
    ASSERT_TRUE(recorder.wait_error());
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.errors.back().kind, StreamErrorKind::DeviceUnavailable);
        EXPECT_EQ(stream_error_text(recorder.errors.back()), "The requested device is no longer available");
    }
    EXPECT_FALSE((*output)->play());
    output->reset();  // dropping a failed stream returns
    EXPECT_EQ(resolve_setup_device(*h, "pulseaudio:yurn_unplug", false).error(), kDeviceUnavailableText);
}

TEST(PulseHost, FormatsTheServerHasNoneOfAreRefusedAtBuild) {
    auto h = host();
    ASSERT_TRUE(h);
    auto speakers = h->device_by_id("yurn_speakers");
    ASSERT_TRUE(speakers);
    auto output = speakers->build_output_stream({2, 48000}, SampleFormat::F64, [](auto, auto&) {}, {});
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(), "The audio server has no F64 sample format");
    auto wide = speakers->build_output_stream({2, 400000}, SampleFormat::F32, [](auto, auto&) {}, {});
    ASSERT_FALSE(wide);
}

TEST(PulseHost, NoServerGivesTheNoHostSentence) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string keep = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/yurn-no-server", 1);
    auto none = pulse_audio_host();
    if (saved) setenv("PULSE_SERVER", keep.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoAudioHostText);
}

}  // namespace
}  // namespace yurn

namespace yurn {
namespace {

// A private audio server for one test, so it can be stopped and started again.
class PrivateServer {
public:
    explicit PrivateServer(std::string socket) : socket_(std::move(socket)) {}
    ~PrivateServer() { stop(); }
    bool start() {
        // Without the session bus: the test environment's server holds the bus name.
        const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no --disallow-exit "
                                    "--log-target=stderr --load='module-native-protocol-unix auth-anonymous=1 socket=" +
                                    socket_ + "' --load='module-null-sink sink_name=private_out rate=48000 channels=2'"
                                    " >/dev/null 2>&1 & echo $!";
        pid_ = std::stoi(test::run_command(command));
        for (int i = 0; i < 200; ++i) {  // a bound only: the server answers within a few tries
            if (test::run_command("PULSE_SERVER=unix:" + socket_ + " pactl info >/dev/null && echo up") == "up") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        for (int i = 0; i < 200 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid_ = 0;
    }

private:
    std::string socket_;
    pid_t pid_ = 0;
};

TEST(PulseHost, AServerThatDiesFailsItsStreamsAndIsFoundAgainWhenItIsBack) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime);
    const std::string socket = std::string(runtime) + "/yurn-private-pulse";
    struct ServerVariable {  // put back on every way out
        explicit ServerVariable(const std::string& value) {
            if (const char* v = std::getenv("PULSE_SERVER")) saved = v;
            setenv("PULSE_SERVER", value.c_str(), 1);
        }
        ~ServerVariable() {
            if (saved) setenv("PULSE_SERVER", saved->c_str(), 1);
            else unsetenv("PULSE_SERVER");
        }
        std::optional<std::string> saved;
    } variable("unix:" + socket);
    {
        PrivateServer server(socket);
        ASSERT_TRUE(server.start());
        auto h = host();
        ASSERT_TRUE(h);
        auto device = h->device_by_id("private_out");
        ASSERT_TRUE(device);
        Recorder recorder;
        auto output = device->build_output_stream(
            {2, 48000}, SampleFormat::F32,
            [](std::span<std::byte> b, const OutputTiming&) { std::fill(b.begin(), b.end(), std::byte{0}); },
            recorder.error());
        ASSERT_TRUE(output) << output.error();
        ASSERT_TRUE((*output)->play());
        server.stop();
        ASSERT_TRUE(recorder.wait_error());
        {
            std::lock_guard lock(recorder.mutex);
            EXPECT_EQ(recorder.errors.size(), 1u);
            EXPECT_EQ(recorder.errors[0].kind, StreamErrorKind::DeviceUnavailable);
        }
        EXPECT_EQ(h->device_by_id("private_out"), nullptr);
        EXPECT_EQ(pulse_audio_host().error(), kNoAudioHostText);
        output->reset();  // dropping a stream of a dead server returns

        ASSERT_TRUE(server.start());
        auto again = h->device_by_id("private_out");
        ASSERT_TRUE(again);
        auto reopened = again->build_output_stream({2, 48000}, SampleFormat::F32, [](auto, auto&) {}, {});
        EXPECT_TRUE(reopened) << reopened.error();

        // The host reads its connection only inside a query: a server that died and came back
        // while nobody asked is connected to again by the very next query.
        server.stop();
        ASSERT_TRUE(server.start());
        auto devices = h->devices();
        ASSERT_TRUE(devices) << devices.error();
        EXPECT_TRUE(h->device_by_id("private_out"));
    }
}

}  // namespace
}  // namespace yurn
