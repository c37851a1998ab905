#include "screen/screen_audio_link.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "screen/screen_audio_publish.hpp"

namespace yurn::screen {
namespace {

class PublishedSharedAudio final : public SharedAudioLink {
public:
    PublishedSharedAudio(std::unique_ptr<boost::asio::thread_pool> pump_thread, SharedAudio audio,
                         std::function<void(std::string_view)> trace)
        : pump_thread_(std::move(pump_thread)), audio_(std::move(audio)), trace_(std::move(trace)) {}
    ~PublishedSharedAudio() override { join(); }

    std::optional<std::string> stopped() override { return shared_audio_failure(audio_); }

    void join() override {
        if (joined_) return;
        joined_ = true;
        join_shared_audio_pump(audio_, trace_ ? trace_ : [](std::string_view) {});
        pump_thread_->join();
    }

    std::string track_sid() const override { return audio_.track_sid; }

private:
    std::unique_ptr<boost::asio::thread_pool> pump_thread_;
    SharedAudio audio_;
    std::function<void(std::string_view)> trace_;
    bool joined_ = false;
};

}  // namespace

SharedAudioStarter shared_audio_starter(std::function<void(std::string_view)> trace) {
    return [trace](const std::shared_ptr<rtc::Room>& room, const AudioApplication& application,
                   const std::shared_ptr<ScreenController::Shared>& shared, std::uint64_t generation)
               -> Result<std::unique_ptr<SharedAudioLink>> {
        // The join waits on this thread, so the pump needs one of its own.
        auto pump_thread = std::make_unique<boost::asio::thread_pool>(1);
        SharedAudioStart start;
        start.room = room;
        start.application = application;
        // The cell is the controller's own generation, kept alive with the controller.
        start.share_generation = std::shared_ptr<std::atomic<std::uint64_t>>(shared, &shared->generation);
        start.generation = generation;
        std::weak_ptr<ScreenController::Shared> status = shared;
        start.report.sending = [status] {
            if (auto s = status.lock()) {
                write_screen_status(*s, [](ScreenStatus& st) { st.shared_audio = true; });
            }
        };
        start.report.stalled = [status](std::string_view text) {
            if (auto s = status.lock()) {
                write_screen_status(*s, [&](ScreenStatus& st) { st.status = std::string(text); });
            }
        };
        start.store_worker_done = [status](std::shared_ptr<std::atomic<bool>> done) {
            if (auto s = status.lock()) {
                std::lock_guard lock(s->slots_mutex);
                s->audio_finished = std::move(done);
            }
        };
        start.executor = pump_thread->get_executor();
        Result<SharedAudio> started = start_shared_audio(std::move(start));
        if (!started) {
            pump_thread->join();
            return fail(started.error());
        }
        return std::unique_ptr<SharedAudioLink>(
            std::make_unique<PublishedSharedAudio>(std::move(pump_thread), std::move(started).value(), trace));
    };
}

}  // namespace yurn::screen
