#pragma once
// The API worker: one long-lived thread that owns all traffic with the service.
//
// The interface never calls the service itself. It sends ApiCommand values over one channel and
// collects ApiEvent values from another on its poll tick; the worker owns the HTTPS client, the
// session, the pending browser sign-in, the saved-login storage and the image threads, and shares
// only the `sign_out_requested` flag. Every request blocks for at most the client's time-out, so
// one pass of the loop never stands still for long:
//
//   1. the session check, when asked for (at start, every 60 s while signed in, after a 401...);
//   2. a wait of at most 100 ms for one command, which is handled;
//   3. the idle part: the live chat, presence and voice events steps, then the timers (the
//      periodic session check, or the sign-in poll every 2 s while a sign-in is pending).
//
// The worker ends when every command sender is gone (or the origin or the client could not be set
// up at thread start, which is answered with one SignedOut).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/browser.hpp"
#include "platform/credential_store.hpp"
#include "records/account_records.hpp"
#include "service/api_messages.hpp"
#include "service/auth/storage.hpp"
#include "service/event_socket.hpp"
#include "service/http_client.hpp"
#include "service/image_queue.hpp"
#include "service/live_chat.hpp"
#include "service/presence_stream.hpp"
#include "service/service_url.hpp"
#include "service/sign_in.hpp"
#include "service/voice_events.hpp"
#include "service/yurn_commands.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace yurn {

inline constexpr std::string_view kHttpClientUnavailableText = "Cannot initialize secure HTTP client.";
inline constexpr std::string_view kServerUnreachableSessionKeptText =
    "Server unreachable. Your saved session has been retained. Retry to reconnect.";
inline constexpr std::string_view kValidationFailedAfterRenewalText =
    "Access validation failed after renewal. Retry saved session; credentials are retained.";
inline constexpr std::string_view kSignedOutLocallyText = "Signed out locally.";
inline constexpr std::string_view kSignedOutRevokedText = "Signed out. Server session revoked.";
inline constexpr std::string_view kSignedOutUnconfirmedText = "Signed out locally. Server revocation was not confirmed.";
inline constexpr std::string_view kSelectYurnBeforeSendingText = "Select a Yurn before sending.";

// The longest wait for a command in one pass, and the period of the session check.
inline constexpr std::chrono::milliseconds kCommandWait{100};
inline constexpr std::chrono::seconds kSessionCheckPeriod{60};
// The worker thread's stack.
inline constexpr std::size_t kApiWorkerStackSize = 2 * 1024 * 1024;

// Everything the worker runs with. The channel ends and the store are the worker's own from here.
struct ApiWorkerSetup {
    ServiceUrl origin;
    HttpClient client;
    // How `client` was built; each image thread builds its own client alike.
    HttpClientOptions client_options;
    SessionStore store;
    Receiver<ApiCommand> commands;
    Sender<ApiEvent> events;
    // Written by the application (true on cancel and sign-out, false on a new sign-in or check);
    // the worker only reads it.
    std::shared_ptr<const std::atomic<bool>> sign_out_requested;
    // Times of every timer and every comparison with the service's expiry times.
    const Clock* clock = &system_clock();
    // Opens the sign-in page; open_in_browser when empty.
    BrowserOpener open_browser;
    // What the image threads do with a job; image_transfer_unavailable when empty.
    ImageJobRunner image_runner;
    // Where the accounts' chat storage lives; the folder of the store's selection file when empty.
    std::filesystem::path data_folder{};
    // Opens the live streams' sockets; event_socket_opener trusting client_options' CA when empty.
    EventSocketOpener open_socket{};
    // The live chat's reconnect jitter; default_random_source when empty.
    RandomSource random{};
};

// The worker's state and its loop, one pass at a time. Owned by one thread; nothing is locked.
class ApiWorker {
public:
    explicit ApiWorker(ApiWorkerSetup setup);
    ~ApiWorker();
    ApiWorker(const ApiWorker&) = delete;
    ApiWorker& operator=(const ApiWorker&) = delete;

    // Once, before the first pass: starts the two image threads and restores the saved login.
    void start();
    // One pass of the loop. False once the command channel is closed; the worker has then
    // released its connections, its session and its image threads.
    bool run_pass();

    // Read-only views for the thread's owner and for tests.
    const std::optional<Session>& session() const { return session_; }
    const std::optional<LiveChat>& live_chat() const { return live_chat_; }
    const PresenceConnection& presence() const { return presence_.state(); }
    const VoiceEventsConnection& voice_events() const { return voice_events_.state(); }
    bool session_check_pending() const { return session_check_; }
    bool sign_in_pending() const { return sign_in_.has_value(); }
    const std::optional<SignInFlow>& sign_in_flow() const { return sign_in_; }

private:
    // The handlers; true when the handler ends the pass (the idle part is skipped).
    bool handle(ApiCommand command);
    bool handle_start_sign_in(const StartSignIn& command);
    void handle_cancel_sign_in();
    bool handle_check_session();
    void handle_sign_out();
    void handle_media(const Media& command);
    void handle_image_job(ImageJob job);
    void apply(YurnCommandOutcome outcome);

    void check_session();
    void fresh_authentication();
    void poll_sign_in_flow();
    void idle();

    // The live connections: the open Yurn's chat, the presence stream and the voice events.
    void live_chat_step();
    void presence_step();
    void voice_events_step();
    void drop_live_chat() { live_chat_.reset(); }
    void set_presence_yurn(std::string_view yurn_id) { presence_.set_yurn(yurn_id); }
    void restart_voice_events(std::string_view yurn_id) { voice_events_.restart(yurn_id); }
    void take(StreamPassOutcome outcome);
    // What the streams borrow for one pass; call it only with a session held.
    StreamLinks stream_links() {
        return StreamLinks{origin_, session_->token, tokens_.of(session_->token), http_, open_socket_, clock_};
    }
    bool streams_paused() const { return sign_out_requested() || sign_in_.has_value(); }

    void handle_open_chat(const OpenChat& command);
    void handle_send_chat_message(const SendChatMessage& command);
    void handle_discard_outbox_entry(const DiscardOutboxEntry& command);
    void handle_load_older_messages();

    void send(ApiEvent event);
    bool sign_out_requested() const { return sign_out_->load(); }
    void release();

    ServiceUrl origin_;
    HttpClient client_;
    HttpClientOptions client_options_;
    SessionStore store_;
    Receiver<ApiCommand> commands_;
    Sender<ApiEvent> events_;
    std::shared_ptr<const std::atomic<bool>> sign_out_;
    const Clock& clock_;
    BrowserOpener open_browser_;
    ImageJobRunner image_runner_;
    std::unique_ptr<ImageQueues> image_queues_;

    std::optional<Session> session_;
    bool session_persisted_ = false;
    bool renewed_unsaved_ = false;
    bool session_check_ = true;
    std::chrono::steady_clock::time_point session_check_at_;
    bool restore_announced_ = false;
    std::optional<std::string> pending_erase_account_;
    std::string persistence_notice_;
    std::optional<SignInFlow> sign_in_;
    std::filesystem::path data_folder_;
    EventSocketOpener open_socket_;
    RandomSource random_;
    HttpSend http_;
    TokenGenerations tokens_;
    std::optional<LiveChat> live_chat_;
    PresenceStream presence_;
    VoiceEvents voice_events_;
    bool released_ = false;
};

// The loop: start(), then passes until the command channel closes.
void run_api_worker(ApiWorkerSetup setup);

// What the thread needs besides its channels. Defaults are those of the program.
struct ApiWorkerThreadOptions {
    // The saved logins' store; the desktop's Secret Service when null.
    std::shared_ptr<CredentialStore> credentials;
    HttpClientOptions client_options;
    const Clock* clock = &system_clock();
    BrowserOpener open_browser;
    ImageJobRunner image_runner;
};

// The body of the worker thread. A failed origin check or client set-up is answered with one
// SignedOut carrying its sentence, and the thread ends without any traffic.
void api_worker_thread(Receiver<ApiCommand> commands, Sender<ApiEvent> events, std::filesystem::path data_folder,
                       Result<ServiceUrl> origin, std::shared_ptr<const std::atomic<bool>> sign_out_requested,
                       ApiWorkerThreadOptions options = {});

// Starts api_worker_thread on a detached thread with a kApiWorkerStackSize stack. Fails only when
// the thread cannot be created.
Status start_api_worker_thread(Receiver<ApiCommand> commands, Sender<ApiEvent> events,
                               std::filesystem::path data_folder, Result<ServiceUrl> origin,
                               std::shared_ptr<const std::atomic<bool>> sign_out_requested,
                               ApiWorkerThreadOptions options = {});

}  // namespace yurn
