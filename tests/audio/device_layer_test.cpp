// Listing, key resolution, the device status and the smoke test, on the scripted host.

#include <gtest/gtest.h>

#include "audio/device_list.hpp"
#include "audio/device_resolution.hpp"
#include "audio/device_status.hpp"
#include "audio/fake_audio_host.hpp"

namespace yurn {
namespace {

FakeDeviceScript device(std::string id, std::string name, bool input) {
    FakeDeviceScript script;
    script.id = std::move(id);
    script.name = std::move(name);
    script.input = input;
    return script;
}

struct Fixture : ::testing::Test {
    Fixture() {
        host.add(device("speakers", "Speakers", false));
        host.add(device("speakers.monitor", "Monitor of Speakers", true));
        host.add(device("mic", "Desk mic", true));
        host.add(device("mic2", "Desk mic", true));  // same name, told apart by key
        host.add(device("bluez_input.A0:B1:C2:D3:E4:F5.0", "(null)", true));
        host.default_input = "mic";
        host.default_output = "speakers";
    }
    FakeAudioHost host;
    std::vector<std::chrono::milliseconds> slept;
    Sleeper record_sleep = [this](std::chrono::milliseconds d) { slept.push_back(d); };
};

using Listing = Fixture;

TEST_F(Listing, PutsOsDefaultFirstSkipsMonitorsAndNamesBluetoothMicrophones) {
    auto inputs = list_audio_devices(host, true, record_sleep);
    ASSERT_TRUE(inputs) << inputs.error();
    std::vector<std::pair<std::string, std::string>> got;
    for (auto& c : *inputs) got.emplace_back(c.id, c.name);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"os-default", "OS Default"},
                       {"fake:mic", "Desk mic"},
                       {"fake:mic2", "Desk mic"},
                       {"fake:bluez_input.A0:B1:C2:D3:E4:F5.0", "Bluetooth microphone"}}));
    auto outputs = list_audio_devices(host, false, record_sleep);
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->size(), 2u);
    EXPECT_EQ((*outputs)[1].id, "fake:speakers");
    EXPECT_TRUE(slept.empty());
}

TEST_F(Listing, NamesAndIdsThatCannotBeRead) {
    auto odd = device("odd", "", true);
    odd.name_readable = false;
    host.add(odd);
    auto hidden = device("hidden", "Hidden", true);
    hidden.id_readable = false;
    host.add(hidden);
    host.add(device("blank", "", true));
    host.add(device(std::string(300, 'x'), std::string(300, 'n'), true));
    auto inputs = list_audio_devices(host, true, record_sleep);
    ASSERT_TRUE(inputs);
    ASSERT_EQ(inputs->size(), 7u);
    EXPECT_EQ((*inputs)[4].name, "fake:odd");  // unreadable name: the key
    EXPECT_EQ((*inputs)[5].name, "");          // readable but empty: as read
    EXPECT_EQ((*inputs)[6].id, "fake:" + std::string(300, 'x'));
    EXPECT_EQ((*inputs)[6].name, std::string(300, 'n'));
}

TEST_F(Listing, RetriesAStateRaceTwiceThenGivesUp) {
    const std::string race = "Failed: invalid enum value 4294967293 for SinkState";
    struct Case {
        int races;
        bool ok;
    };
    for (Case c : {Case{1, true}, Case{2, true}, Case{3, false}}) {
        slept.clear();
        host.enumerations = 0;
        for (int i = 0; i < c.races; ++i) host.enumeration_errors.push_back(race);
        auto listed = list_audio_devices(host, true, record_sleep);
        EXPECT_EQ(listed.ok(), c.ok) << c.races;
        if (!c.ok) {
            EXPECT_EQ(listed.error(), kDevicesChangedText);
        }
        EXPECT_EQ(host.enumerations, std::min(c.races + 1, 3));
        EXPECT_EQ(slept.size(), static_cast<std::size_t>(std::min(c.races, 2)));
    }
    host.enumeration_errors = {"Connection refused", race};
    auto other = list_audio_devices(host, false, record_sleep);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "Connection refused");
    host.enumeration_errors.clear();
}

using Resolution = Fixture;

TEST_F(Resolution, KeysGiveDevicesOrTheirSentences) {
    struct Case {
        std::string key;
        bool input;
        std::string device_or_text;
    };
    const std::vector<Case> cases = {
        {"os-default", true, "mic"},
        {"os-default", false, "speakers"},
        {"fake:mic2", true, "mic2"},
        {"FAKE:mic2", true, "mic2"},
        {"fake:speakers.monitor", true, kMonitorAsMicrophoneText},
        {"fake:speakers.monitor", false, "speakers.monitor"},  // output keys are looked up as they are
        {".monitor", true, kMonitorAsMicrophoneText},
        {"fake:gone", false, kDeviceUnavailableText},
        {"wasapi:mic", true, kInvalidDeviceKeyText},
        {"unresolved-input", true, kInvalidDeviceKeyText},
        {"unresolved-output", false, kInvalidDeviceKeyText},
        {"", true, kInvalidDeviceKeyText},
    };
    for (const auto& c : cases) {
        auto got = resolve_setup_device(host, c.key, c.input);
        const std::string shown = got ? *(*got)->id() : got.error();
        EXPECT_EQ(shown, c.device_or_text) << c.key;
    }
    host.default_input.clear();
    auto none = resolve_setup_device(host, "os-default", true);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoDefaultDeviceText);
}

TEST(BluetoothAddress, ReadsSixHexPairsAfterThePrefix) {
    struct Case {
        std::string key;
        bool input;
        std::optional<std::string> address;
    };
    const std::vector<Case> cases = {
        {"pulseaudio:bluez_input.A0:B1:C2:D3:E4:F5", true, "A0_B1_C2_D3_E4_F5"},
        {"pulseaudio:bluez_input.a0_b1_c2_d3_e4_f5.headset-head-unit", true, "a0_b1_c2_d3_e4_f5"},
        {"pulseaudio:bluez_output.A0_B1_C2_D3_E4_F5.1", false, "A0_B1_C2_D3_E4_F5"},
        {"pulseaudio:bluez_output.A0_B1_C2_D3_E4_F5.1", true, std::nullopt},
        {"pulseaudio:bluez_input.A0_B1_C2_D3_E4_F5.monitor", true, std::nullopt},
        {"pulseaudio:bluez_input.A0_B1_C2_D3_E4_F", true, std::nullopt},
        {"pulseaudio:bluez_input.A0_B1_C2_D3_E4_G5", true, std::nullopt},
        {"pulseaudio:bluez_input.A0_B1C_2_D3_E4_F5", true, std::nullopt},
        {"pulseaudio:bluez_input.A0_B1_C2_D3_E4_F\xC3\xA9", true, std::nullopt},
        {"pulseaudio:bluez_input.A0_B1_C2_D3_E4_F5\xC3\xA9", true, "A0_B1_C2_D3_E4_F5"},
    };
    for (const auto& c : cases) EXPECT_EQ(bluetooth_device_address(c.key, c.input), c.address) << c.key;
}

TEST(BluetoothAddress, AVanishedHeadsetIsFoundAgainByItsAddress) {
    FakeAudioHost host;
    host.host_name = "pulseaudio";
    host.add(device("bluez_output.A0_B1_C2_D3_E4_F5.1", "Headset", false));
    host.add(device("bluez_input.A0_B1_C2_D3_E4_F5.0", "Headset mic", true));
    auto mic = resolve_setup_device(host, "pulseaudio:bluez_input.A0:B1:C2:D3:E4:F5.1", true);
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ((*mic)->name(), "Headset mic");
    auto other = resolve_setup_device(host, "pulseaudio:bluez_input.A0:B1:C2:D3:E4:F6.1", true);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), kDeviceUnavailableText);
}

TEST(DeviceStatus, OverlappingPreparationsEndReadyOnlyWithTheLast) {
    // The status is process-wide: this is the only test that touches it.
    EXPECT_EQ(audio_device_status().text, "");
    EXPECT_FALSE(audio_device_status().preparing);
    {
        DevicePreparation first;
        auto second = std::make_unique<DevicePreparation>();
        set_audio_device_status(false, "something else");
        EXPECT_TRUE(audio_device_status().preparing);
        EXPECT_EQ(audio_device_status().text, kPreparingDevicesText);
        second.reset();
        EXPECT_TRUE(audio_device_status().preparing);
        set_audio_device_status(true, kPreparingDevicesText);
    }
    EXPECT_FALSE(audio_device_status().preparing);
    EXPECT_EQ(audio_device_status().text, kDevicesReadyText);
    try {
        DevicePreparation unwound;
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(audio_device_status().preparing);
    EXPECT_EQ(audio_device_status().text, kDevicesReadyText);
}

TEST(SmokeTest, PlaysSilenceInTheDefaultFormatForAQuarterSecond) {
    struct Case {
        SampleFormat format;
        std::string result;  // empty: success
    };
    for (Case c : {Case{SampleFormat::F32, ""}, Case{SampleFormat::I16, ""}, Case{SampleFormat::U16, ""},
                   Case{SampleFormat::F64, "Smoke test format not supported: F64"},
                   Case{SampleFormat::I32, "Smoke test format not supported: I32"},
                   Case{SampleFormat::DsdU16, "Smoke test format not supported: DsdU16"}}) {
        FakeAudioHost host;
        auto speakers = device("speakers", "Speakers", false);
        speakers.default_config = DeviceConfig{2, 8000, c.format};
        auto fake = host.add(speakers);
        host.default_output = "speakers";
        std::vector<std::byte> heard;
        std::vector<std::string> reports;
        Sleeper sleep = [&](std::chrono::milliseconds d) {
            EXPECT_EQ(d.count(), 250);
            auto* stream = fake->last_stream();
            ASSERT_TRUE(stream && stream->playing());
            EXPECT_EQ(stream->config().sample_rate, 8000u);
            heard = stream->pull(4);
            stream->raise(StreamError{StreamErrorKind::BufferXrun, {}});
        };
        auto result = run_output_smoke_test(host, sleep, [&](const std::string& line) { reports.push_back(line); });
        EXPECT_EQ(result ? "" : result.error(), c.result) << sample_format_name(c.format);
        if (!c.result.empty()) continue;
        const std::uint8_t silence_high = c.format == SampleFormat::U16 ? 0x80 : 0;
        ASSERT_EQ(heard.size(), 4 * 2 * sample_format_bytes(c.format));
        for (std::size_t i = 0; i < heard.size(); ++i)
            EXPECT_EQ(std::to_integer<std::uint8_t>(heard[i]), i % 2 == 1 ? silence_high : 0);
        EXPECT_EQ(reports, std::vector<std::string>{"Output smoke error: The audio buffer ran empty or overflowed"});
        EXPECT_TRUE(fake->streams().empty());  // dropped after the pause
    }
}

TEST(SmokeTest, FailuresOfTheDeviceLayerAreTheResult) {
    FakeAudioHost host;
    EXPECT_EQ(run_output_smoke_test(host, [](auto) {}).error(), kNoDefaultDeviceText);
    auto speakers = device("speakers", "Speakers", false);
    speakers.play_error = "Device busy";
    auto fake = host.add(speakers);
    host.default_output = "speakers";
    EXPECT_EQ(run_output_smoke_test(host, [](auto) {}).error(), "Device busy");
    fake->script().play_error.reset();
    fake->script().pause_error = "Pause refused";
    EXPECT_EQ(run_output_smoke_test(host, [](auto) {}).error(), "Pause refused");
    fake->script().default_config = fail(std::string("Config unreadable"));
    EXPECT_EQ(run_output_smoke_test(host, [](auto) {}).error(), "Config unreadable");
}

}  // namespace
}  // namespace yurn
