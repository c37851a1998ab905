#pragma once
// A scripted stand-in for the watched share's audio worker: records what the playback asks of it.

#include <memory>
#include <string>
#include <vector>

#include "screen/watch_playback.hpp"

namespace yurn::screen::testing {

struct FakeWatchAudioLog {
    std::vector<std::string> calls;  // "off", "select <key>", "switch on|off <generation>", "play", ...
    bool device_failed = false;
    bool playback_ended = false;
    // The next switch requests fail with this text, while it is set.
    std::string switch_failure;
    std::uint16_t volume = 0;
    bool muted = false;
    int made = 0;
};

class FakeWatchAudio : public WatchAudioWorker {
public:
    explicit FakeWatchAudio(std::shared_ptr<FakeWatchAudioLog> log) : log_(std::move(log)) { ++log_->made; }
    void switch_off() override { log_->calls.push_back("off"); }
    void select_output(const std::string& key) override { log_->calls.push_back("select " + key); }
    Status switch_streams(bool output, std::uint64_t generation) override {
        log_->calls.push_back(std::string("switch ") + (output ? "on " : "off ") + std::to_string(generation));
        if (!log_->switch_failure.empty()) return fail(log_->switch_failure);
        return {};
    }
    bool device_failed() const override { return log_->device_failed; }
    void play(std::shared_ptr<rtc::RemoteTrack> track) override {
        log_->calls.push_back("play " + (track ? track->sid() : std::string()));
    }
    void remove() override { log_->calls.push_back("remove"); }
    bool playback_ended() const override { return log_->playback_ended; }
    void set_volume(std::uint16_t volume, bool muted) override {
        log_->volume = volume;
        log_->muted = muted;
    }
    void stop_remote() override { log_->calls.push_back("stop remote"); }

private:
    std::shared_ptr<FakeWatchAudioLog> log_;
};

inline WatchAudioFactory fake_watch_audio(std::shared_ptr<FakeWatchAudioLog> log) {
    return [log] { return std::make_unique<FakeWatchAudio>(log); };
}

}  // namespace yurn::screen::testing
