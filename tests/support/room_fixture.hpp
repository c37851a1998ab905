#pragma once
// What the tests through the real room client, the test SFU and the fake service share: waiting
// for a condition (support/eventually.hpp), room tokens and the client's options for the local
// service, a signed-in user whose media requests a thread executes as the API worker does, and the
// tones the rooms carry.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>

#include "platform/credential_store.hpp"
#include "rtc/livekit_client.hpp"
#include "service/auth/storage.hpp"
#include "service/media_api.hpp"
#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/room_token.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "util/channel.hpp"

namespace yurn::test {

// A token of the service's room key: `identity` may join `room`, publish and subscribe, from a
// second ago for `lifetime_seconds`.
inline std::string room_token(const FakeService& service, const std::string& identity, const std::string& room,
                              std::int64_t lifetime_seconds = 600) {
    RoomGrant grant;
    grant.identity = identity;
    grant.room = room;
    grant.room_join = true;
    grant.can_publish = true;
    grant.can_subscribe = true;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    grant.not_before = now - 1;
    grant.expires = now + lifetime_seconds;
    return mint_room_token(service.room_key(), grant);
}

// The room client's options for the local service: its certificate trusted, loopback candidates on.
inline rtc::ClientOptions room_client_options(const FakeService& service) {
    rtc::ClientOptions options;
    options.trusted_ca_file = service.ca_file();
    options.allow_loopback_candidates = true;
    return options;
}

// The audio stream of the track `sid` once it is subscribed; nullptr when the room disconnects or
// it never comes within a bound.
inline std::shared_ptr<rtc::NativeAudioStream> wait_for_track(rtc::RoomEvents& events, const std::string& sid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // a bound only
    while (std::chrono::steady_clock::now() < deadline) {
        auto e = events.recv_for(std::chrono::seconds(1));
        if (!e) continue;
        if (auto* s = std::get_if<rtc::TrackSubscribed>(&*e); s && s->publication.sid == sid)
            return s->track->open_audio_stream().value();
        if (std::holds_alternative<rtc::Disconnected>(*e)) {
            ADD_FAILURE() << "disconnected: " << std::get<rtc::Disconnected>(*e).text;
            return nullptr;
        }
    }
    return nullptr;
}

// A sine at the rooms' 48 kHz, sample after sample.
struct ToneWave {
    double frequency;
    double amplitude;
    std::uint64_t n = 0;

    std::int16_t next() {
        return static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(n++) / 48000.0));
    }
    void fill(std::span<std::int16_t> frame) {
        for (std::int16_t& v : frame) v = next();
    }
};

// The share of a signal's power at one frequency (Goertzel), 0..1 for a pure tone.
inline double tone_share(std::span<const std::int16_t> samples, double frequency) {
    if (samples.empty()) return 0;
    const double w = 2 * std::numbers::pi * frequency / 48000.0;
    double s1 = 0, s2 = 0, power = 0;
    for (std::int16_t v : samples) {
        const double x = v / 32768.0;
        power += x * x;
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    if (power <= 0) return 0;
    const double magnitude = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * magnitude / (samples.size() * power);
}

inline double rms(std::span<const std::int16_t> samples) {
    double sum = 0;
    for (std::int16_t v : samples) sum += (v / 32768.0) * (v / 32768.0);
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// One signed-in user of the service and, once started, a thread standing in for the API worker:
// it executes each media request against the service and hands the answer on.
class SignedInWorker {
public:
    using Reply = std::function<void(std::uint64_t id, MediaReplied answer)>;

    SignedInWorker(FakeService& service, const std::string& user)
        : origin_(origin_of(service)), client_(trusting(service)),
          store_(make_session_store(data_.path(), origin_.origin(), secrets_)) {
        const IssuedSession issued = service.sign_in(user);
        session_ = Session{{issued.user_id, issued.user_name}, issued.token, issued.expires_at, issued.refresh_token,
                           issued.refresh_expires_at, issued.session_id, std::nullopt};
    }
    ~SignedInWorker() { stop(); }
    SignedInWorker(const SignedInWorker&) = delete;
    SignedInWorker& operator=(const SignedInWorker&) = delete;

    void start(Receiver<MediaRequest> requests, Reply reply) {
        requests_ = std::move(requests);
        thread_ = std::thread([this, reply = std::move(reply)] {
            WorkerSession worker{client_, origin_, store_, session_, false, renewed_unsaved_, session_check_,
                                 sign_out_, system_clock()};
            while (std::optional<MediaRequest> request = requests_.recv()) {
                const std::uint64_t id = request->id;
                reply(id, execute_media_request(worker, Media{std::move(*request), id}));
            }
        });
    }
    // Closes the requests (what is queued still runs) and waits for the thread.
    void stop() {
        requests_.close();
        if (thread_.joinable()) thread_.join();
    }

private:
    TempDir data_;
    MemoryCredentialStore secrets_;
    ServiceUrl origin_;
    HttpClient client_;
    SessionStore store_;
    std::optional<Session> session_;
    bool renewed_unsaved_ = false;
    bool session_check_ = false;
    std::atomic<bool> sign_out_{false};
    Receiver<MediaRequest> requests_ = make_channel<MediaRequest>().receiver;
    std::thread thread_;
};

}  // namespace yurn::test
