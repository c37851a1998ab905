#include "screen/watch_steps.hpp"

#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "screen/watch_session.hpp"

namespace yurn::screen {

namespace {

StepEnd step_end(const std::optional<WatchEnd>& end) {
    if (!end) return std::nullopt;
    if (end->quiet) return std::optional<std::string>();
    return std::optional<std::string>(end->text);
}

class WatchSteps final : public ViewerSteps {
public:
    explicit WatchSteps(WatchAudioFactory audio) : audio_(std::move(audio)) {}
    ~WatchSteps() override {
        if (session_) session_->stop_video();
        runtime_.join();
    }

    StepEnd begin(ScreenSessionContext& c) override {
        if (!c.params.watched_share) return std::optional<std::string>("Screen sharing ended or disconnected. Start again to reconnect.");
        WatchInputs in;
        in.room = c.slots.room;
        in.yurn_id = c.params.yurn_id;
        in.share = *c.params.watched_share;
        in.intent_id = c.intent_id;
        in.audio_track_id = c.audio_track_id;
        in.screen = c.params.shared;
        in.generation = c.params.generation;
        in.executor = runtime_.get_executor();
        in.clock = &c.clock();
        in.send_request = [this](MediaRequest request) { outbox_.push_back(std::move(request)); };
        in.next_request_id = [this] { return ++request_ids_; };
        in.audio = audio_;
        session_ = std::make_unique<WatchSession>(std::move(in));
        session_->start();
        return std::nullopt;
    }

    StepEnd on_event(ScreenSessionContext&, const rtc::RoomEvent& event) override {
        if (!session_) return std::nullopt;
        return step_end(session_->on_room_event(event));
    }

    StepEnd view_mode(ScreenSessionContext& c) override {
        if (!session_) return std::nullopt;
        if (StepEnd e = step_end(session_->view_change())) return e;
        // The session's requests wait for their answers here, one at a time.
        while (!outbox_.empty()) {
            MediaRequest request = std::move(outbox_.front());
            outbox_.erase(outbox_.begin());
            const std::uint64_t id = request.id;
            MediaReply reply = c.request(std::move(request));
            reply.id = id;
            if (StepEnd e = step_end(session_->on_view_reply(reply))) return e;
        }
        return std::nullopt;
    }

    StepEnd upkeep(ScreenSessionContext& c) override {
        if (!session_) return std::nullopt;
        session_->set_audio_track_id(c.audio_track_id);
        return step_end(session_->upkeep());
    }

    void stop_receiving() override {
        if (session_) session_->stop_video();
    }

    bool stop_playback() override { return session_ ? session_->stop_playback() : true; }

private:
    WatchAudioFactory audio_;
    boost::asio::thread_pool runtime_{1};
    std::unique_ptr<WatchSession> session_;
    std::vector<MediaRequest> outbox_;
    std::uint64_t request_ids_ = 0;
};

}  // namespace

std::shared_ptr<ViewerSteps> watch_viewer_steps(WatchAudioFactory audio) {
    return std::make_shared<WatchSteps>(std::move(audio));
}

}  // namespace yurn::screen
