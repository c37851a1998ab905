#pragma once
// Start-up of the application: the main window, the settings, the service origin, the state with
// its start-up values and the long-lived threads, and the program the toolkit runs over it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/app_state.hpp"
#include "application/subscription.hpp"
#include "audio/audio_worker.hpp"
#include "service/api_worker.hpp"
#include "service/service_url.hpp"
#include "shell/data_folder.hpp"
#include "toolkit/application.hpp"
#include "toolkit/runtime.hpp"
#include "toolkit/window.hpp"

namespace yurn {

// What the voice runtime thread takes at start-up: the session's ends of the voice handle's
// channels, and the audio worker started for voice with the records it shares.
struct VoiceSessionSeed {
    std::shared_ptr<VoiceController::Shared> shared;
    Receiver<VoiceCommand> commands = make_channel<VoiceCommand>().receiver;
    Sender<VoiceCommand> self = make_channel<VoiceCommand>().sender;
    Sender<MediaRequest> media = make_channel<MediaRequest>().sender;
    std::unique_ptr<AudioWorker> audio_worker;
    std::shared_ptr<CaptureQueue> capture_queue;
    std::shared_ptr<PlaybackSet> playback_set;
    SharedCounter owner_generation;
    SharedCounter setup_generation;
    std::shared_ptr<MicrophoneAudience> microphone_audience;
};

// The stack of every long-lived thread started at boot.
inline constexpr std::size_t boot_thread_stack_size = 2 * 1024 * 1024;

// What boot reads from the world; the program's comes from program_boot_environment.
struct BootEnvironment {
    DataFolder data_folder;
    std::string origin_text;  // as YURN_SERVER_URL gives it, else the built-in default
    Instant now{};
    ApiWorkerThreadOptions api_worker;
    // Where the audio worker and the device checks find devices.
    AudioHostSource audio_host = default_audio_host;
    // The application's icon for every window it opens.
    std::optional<ui::RgbaImage> window_icon;
    // The updater's jobs; when null, the real updater under the origin with the API worker's
    // client options.
    std::shared_ptr<const UpdateJobs> update_jobs;
    // Starts the voice runtime thread; when empty, voice is not started and the audio worker stays
    // in the state.
    std::function<void(VoiceSessionSeed)> start_voice;
    // Starts the media worker on the two channel ends; when empty no worker runs (tests that do
    // not search), and requests to it are refused as by a worker that ended.
    std::function<void(Receiver<MediaWorkerRequest>, Sender<MediaWorkerEvent>)> start_media_worker;
    // Start the server audio test's threads; when empty, the test never starts.
    ServerTestThreads server_test_threads;
    // Where boot writes its one line about a refused origin; standard error when empty.
    std::function<void(std::string_view)> write_error;
};

// The process-wide data folder, the origin text of this moment and the steady clock's now.
BootEnvironment program_boot_environment();

// 1120 x 780, at least 500 x 480. A close request leaves the window open: it reaches the
// application as a message.
ui::WindowSettings main_window_settings(std::optional<ui::RgbaImage> icon = std::nullopt);

struct BootedApp {
    AppState state;
    // Opens the main window, then delivers Started once.
    ui::Task task;
    // The lenient origin, for the screen controller once screen sharing takes it.
    Url screen_origin;
};

// Called once, on the interface thread. A thread that cannot be started is fatal.
BootedApp app_boot(BootEnvironment environment);

// The view function, passed in so that the application does not depend on the views.
using AppView = std::function<ui::Element(const AppState&, ui::WindowId)>;

// When the views were last built, on both clocks.
struct ViewBuilt {
    std::int64_t unix_ms = 0;
    Instant steady{};
};
// Whether what the views show has moved on with the clock alone since they were built; passed in
// with the view.
using ViewMotion = std::function<bool(const AppState&, const ViewBuilt&)>;

// The toolkit program over the booted state: app_update, `view` and app_subscription. Every
// message the views and subscriptions publish carries an AppMessage. The views are not rebuilt
// after an update that changed nothing they show, unless `moving` says they move on by themselves
// (without it, every update rebuilds them).
// `close_request`, when given, is rung for close requests from outside the window system.
ui::Booted app_program(BootedApp booted, AppView view, ViewMotion moving,
                       std::shared_ptr<ExternalCloseRequest> close_request = nullptr);

}  // namespace yurn
