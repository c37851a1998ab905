#include "service/api_worker.hpp"

#include <malloc.h>
#include <openssl/crypto.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "service/auth/session.hpp"
#include "service/media_api.hpp"
#include "util/output.hpp"
#include "util/thread.hpp"

namespace yurn {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The account named by the selection file, when the file can be read at all.
std::optional<std::string> read_selection_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

}  // namespace

ApiWorker::ApiWorker(ApiWorkerSetup setup)
    : origin_(std::move(setup.origin)),
      client_(std::move(setup.client)),
      client_options_(std::move(setup.client_options)),
      store_(std::move(setup.store)),
      commands_(std::move(setup.commands)),
      events_(std::move(setup.events)),
      sign_out_(std::move(setup.sign_out_requested)),
      clock_(setup.clock ? *setup.clock : system_clock()),
      open_browser_(setup.open_browser ? std::move(setup.open_browser) : BrowserOpener(open_in_browser)),
      image_runner_(setup.image_runner ? std::move(setup.image_runner) : ImageJobRunner(image_transfer_unavailable)),
      data_folder_(setup.data_folder.empty() ? store_.selection_path.parent_path() : std::move(setup.data_folder)),
      open_socket_(setup.open_socket ? std::move(setup.open_socket)
                                     : event_socket_opener(EventSocketOptions{
                                           .trusted_ca_file = client_options_.trusted_ca_file})),
      random_(setup.random ? std::move(setup.random) : default_random_source()),
      http_([this](const HttpRequest& request) { return client_.send(request); }),
      presence_(clock_),
      voice_events_(clock_) {
    if (!sign_out_) sign_out_ = std::make_shared<const std::atomic<bool>>(false);
    session_check_at_ = clock_.now() + kSessionCheckPeriod;
}

ApiWorker::~ApiWorker() { release(); }

void ApiWorker::start() {
    image_queues_ = ImageQueues::start(client_options_, origin_, events_, image_runner_);

    session_check_ = true;
    auto loaded = load_saved_session(store_);
    if (!loaded.ok()) {
        write_stderr("Yurn saved-login restore: secure storage could not be read.\n");
        send(SignedOut{loaded.error()});
        session_check_ = false;
    } else {
        const bool found = loaded.value().has_value();
        write_stderr(found ? "Yurn saved-login restore: secure session loaded.\n"
                           : "Yurn saved-login restore: secure session not found.\n");
        session_ = std::move(loaded.value());
        session_persisted_ = found;
    }
    session_check_at_ = clock_.now() + kSessionCheckPeriod;
}

bool ApiWorker::run_pass() {
    if (released_) return false;
    if (session_check_) check_session();

    // The wait ends on the steady clock's grid, so an idle pass wakes with the process's other loops.
    auto received = commands_.recv_until(next_on_grid(std::chrono::steady_clock::now(), kCommandWait));
    if (received.status == RecvStatus::Closed) {
        release();
        return false;
    }
    bool pass_ended = false;
    if (received.has_value()) pass_ended = handle(std::move(*received.value));
    if (!pass_ended) idle();
    return true;
}

void ApiWorker::idle() {
    live_chat_step();
    presence_step();
    voice_events_step();
    if (sign_in_) {
        poll_sign_in_flow();
    } else if (session_ && clock_.now() >= session_check_at_) {
        session_check_ = true;
    }
}

bool ApiWorker::handle(ApiCommand command) {
    return std::visit(
        Overloaded{
            [&](ImageJob& job) {
                handle_image_job(std::move(job));
                return false;
            },
            [&](Media& media) {
                handle_media(media);
                return false;
            },
            [&](CreateInvitation& c) {
                apply(create_invitation(client_, origin_, session_ ? &*session_ : nullptr, c));
                return false;
            },
            [&](JoinByCode& c) {
                apply(join_by_code(client_, origin_, session_ ? &*session_ : nullptr, c));
                return false;
            },
            [&](ManageYurn& c) {
                apply(manage_yurn(client_, origin_, session_ ? &*session_ : nullptr, c));
                return false;
            },
            [&](CreateYurn& c) {
                apply(create_yurn(client_, origin_, session_ ? &*session_ : nullptr, c));
                return false;
            },
            [&](OpenChat& c) {
                handle_open_chat(c);
                return false;
            },
            [&](ReportActivity&) {
                presence_.report_activity();
                return false;
            },
            [&](Typing& c) {
                // Nothing goes out for a session the user is leaving.
                if (live_chat_ && !sign_out_requested()) send_typing(*live_chat_, c.yurn_id, c.active, clock_);
                return false;
            },
            [&](SendChatMessage& c) {
                handle_send_chat_message(c);
                return false;
            },
            [&](RetryOutbox&) {
                if (live_chat_) {
                    retry_outbox(live_chat_->storage);
                    live_chat_->reconnect_at = clock_.now();
                    live_chat_->history_needed = true;
                }
                return false;
            },
            [&](DiscardOutboxEntry& c) {
                handle_discard_outbox_entry(c);
                return false;
            },
            [&](LoadOlderMessages&) {
                handle_load_older_messages();
                return false;
            },
            [&](StartSignIn& c) { return handle_start_sign_in(c); },
            [&](CancelSignIn&) {
                handle_cancel_sign_in();
                return false;
            },
            [&](CheckSession&) { return handle_check_session(); },
            [&](SignOut&) {
                handle_sign_out();
                return false;
            },
        },
        command);
}

void ApiWorker::apply(YurnCommandOutcome outcome) {
    if (outcome.session_check) session_check_ = true;
    if (outcome.event) send(std::move(*outcome.event));
}

void ApiWorker::handle_media(const Media& command) {
    WorkerSession worker{client_, origin_, store_, session_, session_persisted_, renewed_unsaved_, session_check_,
                         *sign_out_, clock_};
    send(execute_media_request(worker, command));
}

void ApiWorker::handle_image_job(ImageJob job) {
    if (!image_queues_) {
        // Not started (start() was not called): nothing can take the job.
        send(image_job_failed(job, kImageQueueBusyText));
        return;
    }
    WorkerSession worker{client_, origin_, store_, session_, session_persisted_, renewed_unsaved_, session_check_,
                         *sign_out_, clock_};
    if (auto refusal = yurn::handle_image_job(worker, *image_queues_, std::move(job))) send(std::move(*refusal));
}

// ---- live chat and streams -------------------------------------------------------------------

void ApiWorker::take(StreamPassOutcome outcome) {
    if (outcome.session_check) session_check_ = true;
    if (outcome.event) send(std::move(*outcome.event));
}

void ApiWorker::live_chat_step() {
    if (streams_paused() || !session_ || !live_chat_) return;
    const StreamLinks links = stream_links();
    take(service_live_chat(*live_chat_, links, random_));
}

void ApiWorker::presence_step() {
    if (!session_) {
        take(presence_.pass(nullptr, streams_paused()));
        return;
    }
    const StreamLinks links = stream_links();
    take(presence_.pass(&links, streams_paused()));
}

void ApiWorker::voice_events_step() {
    if (!session_) return;
    const StreamLinks links = stream_links();
    take(voice_events_.pass(&links, streams_paused()));
}

void ApiWorker::handle_open_chat(const OpenChat& command) {
    if (!session_) return;
    if (!live_chat_ || live_chat_->storage.user_id != session_->user.id) {
        live_chat_.reset();
        live_chat_ = open_live_chat(load_chat_storage(data_folder_, origin_.origin(), session_->user.id), clock_);
        // Reading the stored chats freed the file's bytes and the reader's scratch (megabytes with
        // a long history): give the pages back instead of keeping them for the process's life.
        malloc_trim(0);
    }
    set_presence_yurn(command.yurn_id);
    restart_voice_events(command.yurn_id);
    select_chat_yurn(*live_chat_, command.yurn_id, clock_);
    send(chat_snapshot(*live_chat_));
    live_chat_->storage.changed = false;
}

void ApiWorker::handle_send_chat_message(const SendChatMessage& command) {
    if (!live_chat_) {
        send(ActionFailed{std::string(kSelectYurnBeforeSendingText), command.client_message_id});
        return;
    }
    if (!sign_out_requested()) send_typing(*live_chat_, command.yurn_id, false, clock_);
    Status queued = queue_chat_message(live_chat_->storage, command.yurn_id, command.body, command.client_message_id);
    if (!queued) {
        send(ActionFailed{queued.error(), command.client_message_id});
        return;
    }
    live_chat_->reconnect_at = clock_.now();
    send(MessageQueued{command.client_message_id});
}

void ApiWorker::handle_discard_outbox_entry(const DiscardOutboxEntry& command) {
    if (!live_chat_) return;
    if (Status discarded = discard_outbox_entry(live_chat_->storage, command.id); !discarded)
        send(ActionFailed{discarded.error()});
}

void ApiWorker::handle_load_older_messages() {
    if (!live_chat_ || !session_ || sign_out_requested()) return;
    const StreamLinks links = stream_links();
    take(load_older_messages(*live_chat_, links));
}

// ---- sign-in ----------------------------------------------------------------------------------

bool ApiWorker::handle_start_sign_in(const StartSignIn& command) {
    if (sign_in_) return false;
    drop_live_chat();
    session_.reset();
    renewed_unsaved_ = false;
    session_persisted_ = false;
    session_check_ = false;

    SignInStart start = start_sign_in(client_, origin_, command.invitation_code, *sign_out_, open_browser_, clock_);
    switch (start.kind) {
        case SignInStart::Kind::Opened:
            sign_in_ = std::move(start.flow);
            send(SignInOpened{});
            break;
        case SignInStart::Kind::Failed:
            send(SignedOut{std::move(start.sentence)});
            break;
        case SignInStart::Kind::Abandoned:
            break;
    }
    return false;
}

void ApiWorker::handle_cancel_sign_in() {
    sign_in_.reset();
    send(SignedOut{std::string(kSignInCancelledText)});
}

void ApiWorker::poll_sign_in_flow() {
    SignInPoll poll = poll_sign_in(client_, origin_, *sign_in_, clock_);
    switch (poll.kind) {
        case SignInPoll::Kind::Waiting:
            return;
        case SignInPoll::Kind::Failed:
            sign_in_.reset();
            send(SignedOut{std::move(poll.sentence)});
            return;
        case SignInPoll::Kind::Completed:
            break;
    }
    sign_in_.reset();
    Session& fresh = poll.session;
    // A cancel that came while the flow completed: the new session must not outlive it.
    if (sign_out_requested()) {
        (void)logout_session(client_, origin_, fresh);
        return;
    }
    PersistOutcome persisted = persist_session(store_, fresh);
    if (sign_out_requested()) {
        (void)logout_session(client_, origin_, fresh);
        (void)erase_saved_session(store_, fresh.user.id);
        return;
    }
    session_ = std::move(fresh);
    session_persisted_ = persisted.stored;
    persistence_notice_ = std::move(persisted.notice);
    renewed_unsaved_ = false;
    session_check_ = true;
}

// ---- session check ----------------------------------------------------------------------------

void ApiWorker::check_session() {
    session_check_ = false;
    session_check_at_ = clock_.now() + kSessionCheckPeriod;
    if (!session_) {
        send(SignedOut{std::string(kSignInPromptText)});
        return;
    }

    // Renews when it must. Nullopt: go on; otherwise the check ends here (fresh authentication
    // already done, or the sentence sent as SessionUnconfirmed).
    enum class Step { GoOn, Ended };
    auto renew = [&]() -> Step {
        const RenewalOutcome outcome =
            renew_session(client_, origin_, *session_, store_, session_persisted_, renewed_unsaved_, clock_);
        switch (outcome.kind) {
            case RenewalOutcome::Kind::Current: return Step::GoOn;
            case RenewalOutcome::Kind::SignInRequired: fresh_authentication(); return Step::Ended;
            case RenewalOutcome::Kind::Failed: send(SessionUnconfirmed{outcome.sentence}); return Step::Ended;
        }
        return Step::Ended;
    };

    bool renewed = false;
    if (renewal_due(*session_, renewed_unsaved_, clock_.unix_ms())) {
        if (!session_->refresh_token) {
            if (session_->expires_at <= clock_.unix_ms()) {
                fresh_authentication();
                return;
            }
        } else {
            if (renew() == Step::Ended) return;
            renewed = true;
        }
    }

    auto yurns = validate_session(client_, origin_, *session_, clock_);
    if (!yurns.ok()) {
        const std::string failure = yurns.error();
        if (failure == kSessionExpiredText && !renewed && session_->refresh_token) {
            if (renew() == Step::Ended) return;
            yurns = validate_session(client_, origin_, *session_, clock_);
            if (!yurns.ok()) {
                send(SessionUnconfirmed{std::string(kValidationFailedAfterRenewalText)});
                return;
            }
        } else if (failure == kSessionExpiredText && !session_->refresh_token) {
            fresh_authentication();
            return;
        } else if (failure == kOfflineMarker) {
            send(SessionUnconfirmed{std::string(kServerUnreachableSessionKeptText)});
            return;
        } else {
            send(SessionUnconfirmed{failure});
            return;
        }
    }

    if (sign_out_requested()) return;
    if (!restore_announced_) {
        write_stderr("Yurn saved-login restore: access validated.\n");
        restore_announced_ = true;
    }
    send(SignedIn{session_->user, std::move(yurns.value()), persistence_notice_});
}

void ApiWorker::fresh_authentication() {
    write_stderr("Yurn saved-login restore: server session requires fresh authentication.\n");
    const std::string user_id = session_ ? session_->user.id : std::string();
    if (auto erased = erase_saved_session(store_, user_id); !erased.ok()) {
        pending_erase_account_ = user_id;
        persistence_notice_ = erased.error();
    }
    set_presence_yurn("");
    restart_voice_events("");
    drop_live_chat();
    session_.reset();
    renewed_unsaved_ = false;
    session_persisted_ = false;

    std::string text(kSessionExpiredText);
    if (!persistence_notice_.empty()) text += " " + persistence_notice_;
    send(SignedOut{std::move(text)});
}

bool ApiWorker::handle_check_session() {
    if (session_) {
        session_check_ = true;
        return false;
    }
    auto loaded = load_saved_session(store_);
    if (!loaded.ok()) {
        send(SignedOut{loaded.error()});
        return true;
    }
    session_persisted_ = loaded.value().has_value();
    session_ = std::move(loaded.value());
    session_check_ = true;
    return false;
}

void ApiWorker::handle_sign_out() {
    set_presence_yurn("");
    restart_voice_events("");
    drop_live_chat();
    sign_in_.reset();

    std::optional<Session> ending = std::move(session_);
    session_.reset();
    if (!ending) {
        auto loaded = load_saved_session(store_);
        if (loaded.ok()) ending = std::move(loaded.value());
    }

    std::string text(kSignedOutLocallyText);
    auto append = [&text](const std::string& sentence) { text += " " + sentence; };
    if (ending) {
        text = logout_session(client_, origin_, *ending) ? kSignedOutRevokedText : kSignedOutUnconfirmedText;
        if (auto erased = erase_saved_session(store_, ending->user.id); !erased.ok()) {
            append(erased.error());
            pending_erase_account_ = ending->user.id;
        }
    }
    if (auto selected = read_selection_file(store_.selection_path)) {
        if (auto erased = erase_saved_session(store_, *selected); !erased.ok()) append(erased.error());
    }
    if (pending_erase_account_) {
        if (auto erased = erase_saved_session(store_, *pending_erase_account_); erased.ok()) {
            pending_erase_account_.reset();
        } else if (text.find(erased.error()) == std::string::npos) {
            append(erased.error());
        }
    }

    persistence_notice_.clear();
    renewed_unsaved_ = false;
    session_persisted_ = false;
    send(SignedOut{std::move(text)});
}

// ---- lifecycle --------------------------------------------------------------------------------

void ApiWorker::send(ApiEvent event) {
    // With the application gone the event is dropped; the worker ends when the commands close.
    (void)events_.send(std::move(event));
}

void ApiWorker::release() {
    if (released_) return;
    released_ = true;
    drop_live_chat();
    set_presence_yurn("");
    restart_voice_events("");
    session_.reset();
    sign_in_.reset();
    // Closes both queues and joins the image threads.
    image_queues_.reset();
}

void run_api_worker(ApiWorkerSetup setup) {
    ApiWorker worker(std::move(setup));
    worker.start();
    while (worker.run_pass()) {
    }
}

void api_worker_thread(Receiver<ApiCommand> commands, Sender<ApiEvent> events, std::filesystem::path data_folder,
                       Result<ServiceUrl> origin, std::shared_ptr<const std::atomic<bool>> sign_out_requested,
                       ApiWorkerThreadOptions options) {
    if (!origin.ok()) {
        (void)events.send(SignedOut{origin.error()});
        return;
    }
    auto client = HttpClient::make(options.client_options);
    if (!client.ok()) {
        (void)events.send(SignedOut{std::string(kHttpClientUnavailableText)});
        return;
    }
    std::shared_ptr<CredentialStore> credentials = options.credentials;
    if (!credentials) credentials = make_system_credential_store();
    SessionStore store = make_session_store(data_folder, origin.value().origin(), *credentials);

    // The flag's owners learn that the worker ended when the last copy goes: this one, after the
    // thread's OpenSSL error state is freed, so that nothing of the thread outlives that moment
    // (a program that exits right then would otherwise lose it mid-free).
    const std::shared_ptr<const std::atomic<bool>> held_flag = sign_out_requested;
    run_api_worker(ApiWorkerSetup{
        .origin = std::move(origin.value()),
        .client = std::move(client.value()),
        .client_options = options.client_options,
        .store = std::move(store),
        .commands = std::move(commands),
        .events = std::move(events),
        .sign_out_requested = std::move(sign_out_requested),
        .clock = options.clock,
        .open_browser = std::move(options.open_browser),
        .image_runner = std::move(options.image_runner),
        .data_folder = std::move(data_folder),
        .open_socket = {},
        .random = {},
    });
    OPENSSL_thread_stop();
}

Status start_api_worker_thread(Receiver<ApiCommand> commands, Sender<ApiEvent> events,
                               std::filesystem::path data_folder, Result<ServiceUrl> origin,
                               std::shared_ptr<const std::atomic<bool>> sign_out_requested,
                               ApiWorkerThreadOptions options) {
    // The system's error text goes with a refusal: boot reports it as fatal.
    auto body = [commands = std::make_shared<Receiver<ApiCommand>>(std::move(commands)),
                 events = std::make_shared<Sender<ApiEvent>>(std::move(events)),
                 data_folder = std::move(data_folder), origin = std::make_shared<Result<ServiceUrl>>(std::move(origin)),
                 sign_out_requested = std::move(sign_out_requested),
                 options = std::make_shared<ApiWorkerThreadOptions>(std::move(options))]() mutable {
        api_worker_thread(std::move(*commands), std::move(*events), std::move(data_folder), std::move(*origin),
                          std::move(sign_out_requested), std::move(*options));
    };
    return start_detached_thread(kApiWorkerStackSize, std::move(body));
}

}  // namespace yurn
