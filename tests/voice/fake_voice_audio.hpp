#pragma once
// The voice session's audio side for tests: every request recorded, configure failures scripted,
// the microphone reading and the audio events set by the test.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "voice/voice_audio.hpp"

namespace yurn::voice {

struct FakeAudio : VoiceAudio {
    struct Record {
        std::vector<std::string> calls;
        std::deque<std::string> failures;  // the next configures fail with these texts
        MicrophoneReading reading;
        std::vector<VoiceAudioEvent> events;
        std::uint64_t mixer_word = 0;
        std::vector<std::string> playing;
        bool capturing = false;
        std::vector<bool> heard;  // every set_microphone_heard, in order
        std::function<void()> capture_ended;
    };
    explicit FakeAudio(std::shared_ptr<Record> r) : record(std::move(r)) {}

    Status configure(std::uint64_t, std::uint64_t, bool input, bool output) override {
        record->calls.push_back(std::string("configure ") + (input ? "in" : "-") + "/" + (output ? "out" : "-"));
        if (!record->failures.empty()) {
            std::string text = record->failures.front();
            record->failures.pop_front();
            return fail(text);
        }
        return {};
    }
    void stop() override { record->calls.push_back("stop"); }
    void select_devices(const std::string& in, const std::string& out) override {
        record->calls.push_back("select " + in + " " + out);
    }
    void clear_microphone_ring() override {}
    void start_capture(std::shared_ptr<rtc::NativeAudioSource>, std::uint64_t, std::uint64_t,
                       std::function<void()> ended) override {
        record->capturing = true;
        record->capture_ended = std::move(ended);
    }
    void end_capture() override { record->capturing = false; }
    bool capture_running() const override { return record->capturing; }
    void play_remote(const std::string& sid, const std::string& identity, std::shared_ptr<rtc::RemoteTrack>) override {
        record->playing.push_back(sid + " " + identity);
    }
    void stop_remote(const std::string& sid) override {
        std::erase_if(record->playing, [&](const std::string& p) { return p.starts_with(sid + " "); });
    }
    void stop_all_remote() override { record->playing.clear(); }
    void set_volumes(const std::vector<VoiceVolumeEntry>&) override {}
    void set_mixer_settings(std::uint64_t word) override { record->mixer_word = word; }
    void set_microphone_heard(bool heard) override { record->heard.push_back(heard); }
    MicrophoneReading microphone() const override { return record->reading; }
    std::vector<VoiceAudioEvent> take_events() override { return std::exchange(record->events, {}); }
    void push_event(VoiceAudioEvent event) override { record->events.push_back(event); }
    std::string diagnostics() const override { return "Audio diagnostics \u00b7 SDK submitted blocks 0"; }

    std::shared_ptr<Record> record;
};

}  // namespace yurn::voice
