#include "audio/audio_worker.hpp"

#include <pthread.h>

#include "util/fatal.hpp"

namespace yurn {
namespace {

constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;
constexpr const char* kOsDefault = "os-default";

struct WorkerShared {
    AudioWorkerOwner owner;
    SharedCounter worker_generation;
    SharedFlag input_active;
    SharedFlag output_active;
    SharedFlag stream_failed;
    std::shared_ptr<MicrophoneActivity> microphone_activity;
    std::shared_ptr<CurrentOperation> current_operation;
    std::shared_ptr<RequestSequence> sequence;
};

class Worker {
public:
    Worker(Receiver<AudioWorkerRequest> requests, WorkerShared shared)
        : requests_(std::move(requests)), s_(std::move(shared)) {}

    void run() {
        while (auto request = requests_.recv()) {
            switch (request->kind) {
                case AudioWorkerRequest::Kind::Stop:
                    close_all();
                    output_kept_ = false;
                    headset_prepared_ = false;
                    set_current(nullptr);
                    s_.sequence->stopped_at.store(request->sequence);
                    break;
                case AudioWorkerRequest::Kind::SelectDevices:
                    close_all();
                    input_key_ = std::move(request->input_key);
                    output_key_ = std::move(request->output_key);
                    output_kept_ = false;
                    headset_prepared_ = false;
                    set_current(nullptr);
                    break;
                case AudioWorkerRequest::Kind::Open: {
                    Status result = open(*request);
                    if (request->reply) request->reply->send(std::move(result));
                    set_current(nullptr);
                    break;
                }
                case AudioWorkerRequest::Kind::Shutdown:
                    close_all();
                    end();
                    return;
            }
        }
        end();
    }

private:
    void set_current(std::shared_ptr<AudioOperation> operation) {
        std::lock_guard lock(s_.current_operation->mutex);
        s_.current_operation->operation = std::move(operation);
    }

    void clear_playback() { clear_playback_set(*s_.owner.playback_set); }

    // Stop, SelectDevices and Shutdown.
    void close_all() {
        s_.input_active->exchange(false);
        s_.output_active->exchange(false);
        auto operation = std::make_shared<AudioOperation>();
        set_current(operation);
        operation->set_stage(AudioStage::ClosingMicrophone);
        microphone_.reset();
        operation->set_stage(AudioStage::ClosingOutput);
        output_.reset();
        operation->set_stage(AudioStage::RestoringHeadset);
        clear_playback();
        reset_microphone_activity(*s_.microphone_activity);
    }

    void end() {
        s_.input_active->exchange(false);
        s_.output_active->exchange(false);
        output_.reset();
        microphone_.reset();
    }

    Status fail_exit(AudioOperation& operation, std::string text) {
        s_.input_active->exchange(false);
        operation.set_stage(AudioStage::FailedMicrophoneCleanup);
        microphone_.reset();
        return fail(std::move(text));
    }

    Status open(AudioWorkerRequest& request) {
        auto operation = request.operation ? request.operation : std::make_shared<AudioOperation>();
        set_current(operation);
        AudioRequestGuard guard{s_.worker_generation, s_.owner.owner_generation, s_.owner.setup_generation,
                                s_.owner.shutdown,    operation,               request.expected_worker,
                                request.expected_owner, request.expected_setup, true};
        // The first check leaves everything as it is and ignores the shutdown flag.
        if (s_.worker_generation->load() != guard.expected_worker ||
            s_.owner.owner_generation->load() != guard.expected_owner ||
            s_.owner.setup_generation->load() != guard.expected_setup || operation->cancelled.load())
            return fail(std::string(kOperationCancelledText));

        s_.stream_failed->exchange(false);
        s_.input_active->exchange(false);
        operation->set_stage(AudioStage::ClosingMicrophone);
        microphone_.reset();
        reset_microphone_activity(*s_.microphone_activity);

        if (!request.output_wanted) {
            s_.output_active->exchange(false);
            operation->set_stage(AudioStage::ClosingOutput);
            output_.reset();
            clear_playback();
            output_kept_ = false;
            if (!request.input_wanted) return {};
        }
        auto cancelled = [&] { return fail_exit(*operation, kOperationCancelledText); };
        if (!guard.current()) return cancelled();
        if (request.input_wanted && !headset_prepared_) {
            operation->set_stage(AudioStage::PreparingHeadset);
            if (!guard.current()) {
                headset_prepared_ = false;
                return cancelled();
            }
            headset_prepared_ = true;
        }
        if (!guard.current()) return cancelled();
        operation->set_stage(AudioStage::ConnectingToServer);
        auto host = s_.owner.host();
        if (!guard.current()) return cancelled();
        if (!host) return fail_exit(*operation, host.error());

        const VoiceStreamShared shared{s_.owner.capture_queue, s_.owner.playback_set, s_.input_active,
                                       s_.output_active,       s_.stream_failed,      s_.microphone_activity,
                                       s_.owner.microphone_audience};
        if (request.output_wanted) {
            const bool keep = output_ && output_kept_ && output_worker_ == request.expected_worker &&
                              output_owner_ == request.expected_owner;
            if (!keep) {
                s_.output_active->exchange(false);
                operation->set_stage(AudioStage::ClosingOutput);
                output_.reset();
                clear_playback();
                operation->set_stage(AudioStage::FindingOutput);
                auto device = resolve_setup_device(**host, output_key_, false);
                if (!device) return fail_exit(*operation, device.error());
                if (!guard.current()) return cancelled();
                operation->set_stage(AudioStage::CreatingOutput);
                auto stream = open_voice_stream(**device, false, shared, guard);
                if (!stream) return fail_exit(*operation, stream.error());
                if (!guard.current()) return cancelled();
                operation->set_stage(AudioStage::StartingOutput);
                if (auto started = (*stream)->play(); !started)
                    return fail_exit(*operation, "Output start failed: " + started.error());
                output_ = std::move(*stream);
                output_kept_ = true;
                output_worker_ = request.expected_worker;
                output_owner_ = request.expected_owner;
            }
        }
        if (request.input_wanted) {
            operation->set_stage(AudioStage::FindingMicrophone);
            auto device = resolve_setup_device(**host, input_key_, true);
            if (!device) return fail_exit(*operation, device.error());
            if (!guard.current()) return cancelled();
            operation->set_stage(AudioStage::CreatingMicrophone);
            auto stream = open_voice_stream(**device, true, shared, guard);
            if (!stream) return fail_exit(*operation, stream.error());
            if (!guard.current()) return cancelled();
            operation->set_stage(AudioStage::StartingMicrophone);
            if (auto started = (*stream)->play(); !started)
                return fail_exit(*operation, "Microphone start failed: " + started.error());
            microphone_ = std::move(*stream);
        }
        if (!guard.current()) return cancelled();
        operation->set_stage(AudioStage::FinishingStartup);
        s_.input_active->exchange(request.input_wanted);
        s_.output_active->exchange(request.output_wanted);
        if (!guard.current()) return cancelled();
        return {};
    }

    Receiver<AudioWorkerRequest> requests_;
    WorkerShared s_;
    DeviceKey input_key_ = kOsDefault;
    DeviceKey output_key_ = kOsDefault;
    std::unique_ptr<AudioStream> microphone_;
    std::unique_ptr<AudioStream> output_;
    bool output_kept_ = false;
    std::uint64_t output_worker_ = 0;
    std::uint64_t output_owner_ = 0;
    bool headset_prepared_ = false;
};

void* worker_entry(void* raw) {
    std::unique_ptr<Worker> worker(static_cast<Worker*>(raw));
    pthread_setname_np(pthread_self(), "yurn-audio-wrk");
    worker->run();
    return nullptr;
}

}  // namespace

AudioWorker::AudioWorker(AudioWorker&& other) noexcept
    : requests(std::move(other.requests)), worker_generation(std::move(other.worker_generation)),
      input_active(std::move(other.input_active)), output_active(std::move(other.output_active)),
      stream_failed(std::move(other.stream_failed)), microphone_activity(std::move(other.microphone_activity)),
      current_operation(std::move(other.current_operation)), sequence(std::move(other.sequence)) {
    other.requests.reset();
}

AudioWorker::~AudioWorker() {
    if (!requests) return;
    worker_generation->fetch_add(1);
    input_active->exchange(false);
    output_active->exchange(false);
    send(audio_request(AudioWorkerRequest::Kind::Stop));
    send(audio_request(AudioWorkerRequest::Kind::Shutdown));
}

void AudioWorker::stop() {
    worker_generation->fetch_add(1);
    input_active->exchange(false);
    output_active->exchange(false);
    if (!requests) return;
    // The voice session stops on every tick while it is left; a worker that already stopped has
    // nothing to close and need not wake.
    std::lock_guard lock(sequence->mutex);
    if (sequence->sent != 0 && sequence->stopped_at.load() == sequence->sent) return;
    AudioWorkerRequest request = audio_request(AudioWorkerRequest::Kind::Stop);
    request.sequence = ++sequence->sent;
    (void)requests->send(std::move(request));
}

void AudioWorker::select_devices(const DeviceKey& input, const DeviceKey& output) {
    worker_generation->fetch_add(1);
    input_active->exchange(false);
    output_active->exchange(false);
    AudioWorkerRequest request = audio_request(AudioWorkerRequest::Kind::SelectDevices);
    request.input_key = input;
    request.output_key = output;
    send(std::move(request));
}

bool AudioWorker::send(AudioWorkerRequest request) {
    if (!requests) return false;
    std::lock_guard lock(sequence->mutex);
    request.sequence = ++sequence->sent;
    return requests->send(std::move(request));
}

AudioWorker spawn_audio_worker(AudioWorkerOwner owner) {
    auto [sender, receiver] = make_channel<AudioWorkerRequest>();
    AudioWorker handle;
    handle.requests.emplace(std::move(sender));
    handle.worker_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    handle.input_active = std::make_shared<std::atomic<bool>>(false);
    handle.output_active = std::make_shared<std::atomic<bool>>(false);
    handle.stream_failed = std::make_shared<std::atomic<bool>>(false);
    handle.microphone_activity = std::make_shared<MicrophoneActivity>();
    handle.current_operation = std::make_shared<CurrentOperation>();
    handle.sequence = std::make_shared<RequestSequence>();
    auto worker = std::make_unique<Worker>(
        std::move(receiver), WorkerShared{std::move(owner), handle.worker_generation, handle.input_active,
                                          handle.output_active, handle.stream_failed, handle.microphone_activity,
                                          handle.current_operation, handle.sequence});
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) fatal("the audio worker thread could not be started");
    pthread_attr_setstacksize(&attributes, kWorkerStackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, worker_entry, worker.get());
    pthread_attr_destroy(&attributes);
    if (created != 0) fatal("the audio worker thread could not be started");
    (void)worker.release();
    return handle;
}

}  // namespace yurn
