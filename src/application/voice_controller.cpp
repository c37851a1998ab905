#include "application/voice_controller.hpp"

#include "application/app_state.hpp"
#include "application/communication_domain.hpp"

namespace yurn {
namespace {

bool closed(const VoiceController& voice) { return !voice.shared || voice.shared->closed.load(); }

// A session that has ended swallows its commands.
void send(VoiceController& voice, VoiceCommand command) { (void)voice.commands.try_send(std::move(command)); }

// The gates close before the command is queued, so the capture path stops forwarding at once.
void close_gates(VoiceController::Shared& shared) {
    shared.mic_gate.store(false);
    shared.publish_gate.store(false);
}

void request_cue(VoiceController& voice, bool falling) {
    if (closed(voice)) return;
    if (!voice_status_snapshot(voice).connected) return;
    VoiceController::Shared& shared = *voice.shared;
    if (shared.deafened.load()) return;
    std::uint64_t old = shared.cue.load();
    for (;;) {
        const std::uint64_t chosen = falling ? (old | cue_falling_bit) : (old & ~cue_falling_bit);
        if (shared.cue.compare_exchange_weak(old, chosen + 2)) return;
    }
}

}  // namespace

VoiceController& VoiceController::operator=(VoiceController&& other) noexcept {
    if (this != &other) {
        shutdown_voice(*this);
        shared = std::move(other.shared);
        commands = std::move(other.commands);
    }
    return *this;
}

VoiceController::~VoiceController() { shutdown_voice(*this); }

Receiver<VoiceCommand> connect_voice_session(VoiceController& voice) {
    auto channel = make_channel<VoiceCommand>();
    voice.commands = std::move(channel.sender);
    return std::move(channel.receiver);
}

void join_voice(VoiceController& voice, std::string yurn_id, bool muted, bool deafened) {
    if (closed(voice)) return;
    VoiceController::Shared& shared = *voice.shared;
    shared.deafened.store(deafened);
    shared.session_epoch.fetch_add(1);
    close_gates(shared);
    shared.command_sequence.fetch_add(1);
    const std::uint64_t generation = shared.join_generation.fetch_add(1) + 1;
    const std::uint64_t sequence = shared.command_sequence.load();
    // In voice from the moment the join is queued, so that the poll tick's copy of this status
    // does not show "Join voice" again before the session has taken the command. Written before
    // the command goes, so that whatever the session writes about it comes later.
    std::lock_guard lock(shared.status_mutex);
    const VoiceStatus before = shared.status;
    shared.status.in_voice = true;
    shared.status.status = std::string(requesting_voice_text);
    if (voice.commands.try_send(voice_command::Join{std::move(yurn_id), generation, sequence, muted, deafened}) !=
        TrySend::Sent) {
        shared.status = before;
    }
}

void leave_voice(VoiceController& voice) {
    if (closed(voice)) return;
    VoiceController::Shared& shared = *voice.shared;
    shared.session_epoch.fetch_add(1);
    close_gates(shared);
    shared.command_sequence.fetch_add(1);
    {
        std::lock_guard lock(shared.status_mutex);
        shared.status.connected = false;
        shared.status.capture = false;
        shared.status.playback = false;
        shared.status.speaking = false;
        shared.status.microphone_muted = true;
    }
    shared.join_generation.fetch_add(1);
    send(voice, voice_command::Leave{});
}

void shutdown_voice(VoiceController& voice) {
    if (!voice.shared) return;
    VoiceController::Shared& shared = *voice.shared;
    if (shared.closed.exchange(true)) return;
    shared.session_epoch.fetch_add(1);
    close_gates(shared);
    shared.command_sequence.fetch_add(1);
    shared.join_generation.fetch_add(1);
    send(voice, voice_command::Shutdown{});
}

void mute_voice(VoiceController& voice) {
    if (closed(voice)) return;
    VoiceController::Shared& shared = *voice.shared;
    shared.mic_gate.store(false);
    const std::uint64_t sequence = shared.command_sequence.fetch_add(1) + 1;
    send(voice, voice_command::Mute{sequence});
}

void unmute_voice(VoiceController& voice) {
    if (closed(voice)) return;
    const std::uint64_t sequence = voice.shared->command_sequence.fetch_add(1) + 1;
    send(voice, voice_command::Unmute{sequence});
}

void deafen_voice(VoiceController& voice) {
    if (closed(voice)) return;
    VoiceController::Shared& shared = *voice.shared;
    shared.deafened.store(true);
    close_gates(shared);
    shared.command_sequence.fetch_add(1);
    send(voice, voice_command::Deafen{});
}

void undeafen_voice(VoiceController& voice) {
    if (closed(voice)) return;
    VoiceController::Shared& shared = *voice.shared;
    shared.deafened.store(false);
    const std::uint64_t sequence = shared.command_sequence.fetch_add(1) + 1;
    send(voice, voice_command::Undeafen{sequence});
}

void select_voice_audio_setup(VoiceController& voice, std::string input_key, std::string output_key) {
    if (closed(voice)) return;
    VoiceController::Shared& shared = *voice.shared;
    {
        std::lock_guard lock(shared.audio_setup_mutex);
        const bool same = shared.audio_setup.first == input_key && shared.audio_setup.second == output_key;
        // The same devices again are sent only to recover from a failed device.
        if (same && !voice_status_snapshot(voice).audio_recovery_needed) return;
        shared.audio_setup = {input_key, output_key};
    }
    shared.session_epoch.fetch_add(1);
    close_gates(shared);
    const std::uint64_t sequence = shared.command_sequence.fetch_add(1) + 1;
    send(voice, voice_command::SelectAudioSetup{std::move(input_key), std::move(output_key), sequence});
}

bool issue_voice_media_request(VoiceController::Shared& shared, Sender<MediaRequest>& queue,
                               MediaRequest request) {
    const std::uint64_t id = request.id;
    {
        std::lock_guard lock(shared.request_mutex);
        // Ids only grow, so the first entry is the oldest request.
        if (shared.request_generations.size() >= max_voice_requests_in_flight &&
            !shared.request_generations.contains(id)) {
            shared.request_generations.erase(shared.request_generations.begin());
        }
        shared.request_generations[id] = shared.join_generation.load();
    }
    if (queue.send(std::move(request))) return true;
    (void)take_voice_request_generation(shared, id);
    return false;
}

std::optional<std::uint64_t> take_voice_request_generation(VoiceController::Shared& shared, std::uint64_t id) {
    std::lock_guard lock(shared.request_mutex);
    auto entry = shared.request_generations.find(id);
    if (entry == shared.request_generations.end()) return std::nullopt;
    const std::uint64_t generation = entry->second;
    shared.request_generations.erase(entry);
    return generation;
}

VoiceStatus voice_status_snapshot(const VoiceController& voice) {
    if (!voice.shared) return voice_trial_notice();
    std::lock_guard lock(voice.shared->status_mutex);
    return voice.shared->status;
}

bool uses_audio_setup(const VoiceController& voice, std::string_view input_key, std::string_view output_key) {
    if (!voice.shared) return false;
    std::lock_guard lock(voice.shared->audio_setup_mutex);
    return voice.shared->audio_setup.first == input_key && voice.shared->audio_setup.second == output_key;
}

void play_join_cue(VoiceController& voice) { request_cue(voice, false); }

void play_leave_cue(VoiceController& voice) { request_cue(voice, true); }

ParticipantVolume& participant_volume_entry(std::map<std::string, ParticipantVolume>& volumes,
                                            const std::string& user_id) {
    return volumes.try_emplace(user_id, ParticipantVolume{}).first->second;
}

std::vector<VoiceVolumeEntry> voice_volume_entries(const VoiceRoster& roster,
                                                   const std::map<std::string, ParticipantVolume>& volumes) {
    std::vector<VoiceVolumeEntry> entries;
    for (const Participant& participant : roster.participants) {
        if (participant.participant_id.empty()) continue;
        ParticipantVolume volume;
        if (auto found = volumes.find(participant.user_id); found != volumes.end()) volume = found->second;
        entries.push_back(VoiceVolumeEntry{"voice." + participant.participant_id, volume.volume, volume.muted});
    }
    return entries;
}

void send_voice_volumes(AppState& state) {
    std::vector<VoiceVolumeEntry> entries = voice_volume_entries(state.voice_roster, state.participant_volumes);
    if (closed(state.voice)) return;
    send(state.voice, voice_command::SetVolumes{std::move(entries), state.voice.shared->join_generation.load(),
                                                state.voice_volume, state.auto_level});
}

}  // namespace yurn
