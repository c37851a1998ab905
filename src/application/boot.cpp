#include "application/boot.hpp"

#include "media/image_transfer.hpp"
#include "media/media_worker.hpp"

#include "application/ownership.hpp"

#include <utility>

#include "application/router.hpp"
#include "application/subscription.hpp"
#include "application/updates_domain.hpp"
#include "records/picker_preferences.hpp"
#include "shell/settings_file.hpp"
#include "util/clock.hpp"
#include "audio/device_tests.hpp"
#include "audio/voice_pcm.hpp"
#include "audio/voice_remote.hpp"
#include "util/channel.hpp"
#include "util/debug_print.hpp"
#include "util/fatal.hpp"
#include "util/output.hpp"

namespace yurn {

BootEnvironment program_boot_environment() {
    BootEnvironment environment;
    environment.data_folder = data_folder();
    environment.origin_text = service_url();
    environment.now = std::chrono::steady_clock::now();
    environment.start_media_worker = [](Receiver<MediaWorkerRequest> requests, Sender<MediaWorkerEvent> events) {
        Status started = start_media_worker(std::move(requests), std::move(events), program_media_worker_options());
        if (!started) fatal("failed to spawn thread: " + started.error());
    };
    return environment;
}

ui::WindowSettings main_window_settings(std::optional<ui::RgbaImage> icon) {
    ui::WindowSettings settings;
    settings.icon = std::move(icon);
    settings.title = "Yurn";
    settings.size = {1120, 780};
    settings.min_size = ui::Size{500, 480};
    return settings;
}

BootedApp app_boot(BootEnvironment environment) {
    std::optional<ui::RgbaImage> icon = environment.window_icon;
    auto [main_window, open] = ui::Task::open_window(main_window_settings(std::move(environment.window_icon)));

    AppState state;
    state.window_icon = std::move(icon);
    state.main_window = main_window;
    state.main_window_size = {1120, 780};

    LoadedSettings loaded = load_settings(environment.data_folder);
    state.settings.settings_path = settings_file_path(environment.data_folder.path);
    state.settings.settings = std::move(loaded.settings);
    state.settings.settings_writable = loaded.settings_writable;
    state.settings.status_text = loaded.status_text.value_or("");
    const std::filesystem::path data = state.settings.settings_path.parent_path();
    state.media_data_dir = data;

    if (environment.start_media_worker) {
        auto media_requests = make_channel<MediaWorkerRequest>(media_request_capacity);
        auto media_events = make_channel<MediaWorkerEvent>();
        state.media_requests = std::move(media_requests.sender);
        state.media_events = std::move(media_events.receiver);
        environment.start_media_worker(std::move(media_requests.receiver), std::move(media_events.sender));
    }

    const Preferences preferences = default_picker_preferences();
    state.customer_id = preferences.customer;
    state.media_favorites = preferences.favorites;
    state.media_recent = preferences.recent;
    state.media_animate = preferences.animate;

    Result<ServiceUrl> origin = resolve_service_origin(environment.origin_text);
    state.service_origin = service_origin_text(origin);
    if (!origin) {
        // Said once where a user starting from a terminal looks, with the value as given.
        state.origin_refusal = origin.error();
        const std::string line =
            "Yurn server URL " + debug_quote(environment.origin_text) + " refused: " + origin.error() + "\n";
        if (environment.write_error) {
            environment.write_error(line);
        } else {
            write_stderr(line);
        }
    }

    state.update_jobs = environment.update_jobs
                            ? std::move(environment.update_jobs)
                            : updater_jobs(updater_config(origin, environment.api_worker.client_options));

    auto commands = make_channel<ApiCommand>();
    auto events = make_channel<ApiEvent>();
    state.sign_out_flag = std::make_shared<std::atomic<bool>>(false);
    // The image threads post and fetch chat images unless a test gave them something else to do.
    if (!environment.api_worker.image_runner) environment.api_worker.image_runner = image_service_request;
    Status started = start_api_worker_thread(std::move(commands.receiver), std::move(events.sender), data,
                                             std::move(origin), state.sign_out_flag,
                                             std::move(environment.api_worker));
    if (!started) fatal("failed to spawn thread: " + started.error());
    state.api_commands = std::move(commands.sender);
    state.api_events = std::move(events.receiver);
    // The worker restores the saved login as it starts; its answer ends the check.
    state.checking_session = true;

    state.activity_refreshed_at = environment.now;
    state.account_status = "Restoring your session\u2026";

    Url screen_origin = resolve_service_origin_lenient(environment.origin_text);

    // Screen sharing and the server audio test ask the media API through their registries; the
    // state forwards their queues to the API worker and routes the answers back by id.
    auto screen_requests = make_channel<MediaRequest>();
    state.screen.requests = new_media_request_registry(std::move(screen_requests.sender), screen_media_request_base);
    state.screen_media_queue = std::move(screen_requests.receiver);
    auto test_requests = make_channel<MediaRequest>();
    state.server_test =
        ServerAudioTest(new_media_request_registry(std::move(test_requests.sender), server_test_media_request_base),
                        std::move(environment.server_test_threads));
    state.test_media_queue = std::move(test_requests.receiver);

    // After the API worker, each on a 2 MiB stack: the audio worker, the voice runtime thread
    // (which takes the worker and the voice handle's other ends), and the device-check thread
    // "yurn-audio". Screen sharing and the server audio test start their
    // threads on demand; their handles are the state's defaults until their issues fill them in.
    AudioWorkerOwner audio_owner;
    audio_owner.capture_queue = std::make_shared<CaptureQueue>(kCaptureQueueCapacity);
    audio_owner.playback_set = new_playback_set();
    // The worker serves the voice session: its requests are current while the join generation
    // and the voice audio generation stand.
    const std::shared_ptr<VoiceController::Shared>& voice = state.voice.shared;
    audio_owner.owner_generation = SharedCounter(voice, &voice->join_generation);
    audio_owner.setup_generation = SharedCounter(voice, &voice->session_epoch);
    audio_owner.shutdown = std::make_shared<std::atomic<bool>>(false);
    audio_owner.host = environment.audio_host;
    // Nobody hears the microphone until the voice session finds someone in its room.
    audio_owner.microphone_audience = std::make_shared<MicrophoneAudience>();
    audio_owner.microphone_audience->set_heard(false);
    VoiceSessionSeed seed;
    seed.capture_queue = audio_owner.capture_queue;
    seed.playback_set = audio_owner.playback_set;
    seed.owner_generation = audio_owner.owner_generation;
    seed.setup_generation = audio_owner.setup_generation;
    seed.microphone_audience = audio_owner.microphone_audience;
    auto audio_worker = std::make_unique<AudioWorker>(spawn_audio_worker(std::move(audio_owner)));
    if (environment.start_voice) {
        auto voice_requests = make_channel<MediaRequest>();
        state.voice_media_queue = std::move(voice_requests.receiver);
        seed.media = std::move(voice_requests.sender);
        seed.commands = connect_voice_session(state.voice);
        seed.self = state.voice.commands;
        seed.shared = state.voice.shared;
        seed.audio_worker = std::move(audio_worker);
        environment.start_voice(std::move(seed));
    } else {
        state.audio_worker = std::move(audio_worker);
    }
    AudioTestOptions checks;
    checks.host = std::move(environment.audio_host);
    state.audio_check_commands = spawn_audio_tests(std::move(checks));

    ui::Task task = ui::Task::batch({std::move(open), ui::Task::done(to_ui_message(msg::Started{}))});
    flush_queued_api_commands(state);
    return BootedApp{std::move(state), std::move(task), std::move(screen_origin)};
}

ui::Booted app_program(BootedApp booted, AppView view, ViewMotion moving,
                       std::shared_ptr<ExternalCloseRequest> close_request) {
    auto state = std::make_shared<AppState>(std::move(booted.state));
    ui::Program program;
    program.update = [state](ui::Message message) {
        if (message.empty()) return ui::Task::none();
        const AppMessage* app = message.get<AppMessage>();
        if (app == nullptr) fatal("a message that is not an AppMessage reached the application");
        return app_update(*state, *app);
    };
    // Read before each build: a step of the clock during the build makes one rebuild too many, never
    // one too few.
    auto built = std::make_shared<ViewBuilt>();
    program.view = [state, view = std::move(view), built](ui::WindowId window) {
        *built = ViewBuilt{system_clock().unix_ms(), system_clock().now()};
        return view(*state, window);
    };
    if (moving) {
        program.view_unchanged = [state, moving = std::move(moving), built] {
            return state->view_unchanged && !moving(*state, *built);
        };
    }
    // Screen sharing rings this when its latest frame changes.
    std::shared_ptr<ui::Notifier> screen_updates = ui::Notifier::create();
    state->screen.shared->frame_changed = [screen_updates] { screen_updates->notify(); };
    // Most messages leave the set's inputs as they were: the running set then stays untouched.
    auto subscribed = std::make_shared<std::optional<SubscriptionInputs>>();
    program.subscription = [state, close_request, screen_updates, subscribed] {
        *subscribed = subscription_inputs(*state);
        return app_subscription(**subscribed, screen_updates, close_request);
    };
    program.subscription_unchanged = [state, subscribed] { return *subscribed == subscription_inputs(*state); };
    program.background = [](ui::WindowId) { return ui::Color::from_rgb8(0x1e, 0x1f, 0x22); };
    return ui::Booted{std::move(program), std::move(booted.task)};
}

}  // namespace yurn
