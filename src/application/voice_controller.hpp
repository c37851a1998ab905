#pragma once
// VoiceController: the application's handle of the voice session thread.
//
// Every operation changes the values shared with the session and the audio streams first and
// only then queues its command, so that silencing takes effect before the session has read the
// command. The join generation and the command sequence let the session recognise commands and
// replies that a later operation has overtaken.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "application/voice_types.hpp"
#include "service/api_messages.hpp"
#include "util/channel.hpp"

namespace yurn {

struct AppState;
struct ParticipantVolume;

// The volume of one remote participant as the session's mixer takes it.
struct VoiceVolumeEntry {
    std::string identity;  // "voice." + participant id
    std::uint16_t volume = 100;  // percent, 0..200
    bool muted = false;

    bool operator==(const VoiceVolumeEntry&) const = default;
};

namespace voice_command {

struct Join {
    std::string yurn_id;
    std::uint64_t join_generation = 0;
    std::uint64_t command_sequence = 0;
    bool muted = false;
    bool deafened = false;

    bool operator==(const Join&) const = default;
};
struct Leave {
    bool operator==(const Leave&) const = default;
};
struct Mute {
    std::uint64_t command_sequence = 0;

    bool operator==(const Mute&) const = default;
};
struct Unmute {
    std::uint64_t command_sequence = 0;

    bool operator==(const Unmute&) const = default;
};
struct Deafen {
    bool operator==(const Deafen&) const = default;
};
struct Undeafen {
    std::uint64_t command_sequence = 0;

    bool operator==(const Undeafen&) const = default;
};
struct SelectAudioSetup {
    std::string input_key;
    std::string output_key;
    std::uint64_t command_sequence = 0;

    bool operator==(const SelectAudioSetup&) const = default;
};
// The service's answer to one of the session's media requests.
struct MediaReply {
    yurn::MediaReply reply;
    std::uint64_t join_generation = 0;

    bool operator==(const MediaReply&) const = default;
};
// Sent by the session's own machinery to itself, never by the application.
struct Internal {
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    bool operator==(const Internal&) const = default;
};
struct SetVolumes {
    std::vector<VoiceVolumeEntry> entries;
    std::uint64_t join_generation = 0;
    std::uint16_t voice_volume = 100;
    bool auto_level = true;

    bool operator==(const SetVolumes&) const = default;
};
struct Shutdown {
    bool operator==(const Shutdown&) const = default;
};

}  // namespace voice_command

// In the session's protocol order.
using VoiceCommand =
    std::variant<voice_command::Join, voice_command::Leave, voice_command::Mute, voice_command::Unmute,
                 voice_command::Deafen, voice_command::Undeafen, voice_command::SelectAudioSetup,
                 voice_command::MediaReply, voice_command::Internal, voice_command::SetVolumes,
                 voice_command::Shutdown>;

// Bit 0 of the cue word: which cue the output stream plays next.
inline constexpr std::uint64_t cue_falling_bit = 1;

class VoiceController {
public:
    // The values the session and the audio streams share with the handle.
    struct Shared {
        std::atomic<bool> closed{false};
        std::atomic<bool> finished{false};  // the session thread has ended; the close sequence waits for it
        // Set by the session when it ended with nothing of it left on the service.
        std::atomic<bool> remote_cleanup_confirmed{false};
        std::atomic<std::uint64_t> join_generation{0};
        std::atomic<std::uint64_t> command_sequence{0};
        std::atomic<std::uint64_t> session_epoch{0};
        std::atomic<bool> mic_gate{false};
        std::atomic<bool> publish_gate{false};
        std::atomic<bool> deafened{false};
        std::atomic<std::uint64_t> cue{0};

        mutable std::mutex status_mutex;
        VoiceStatus status = voice_trial_notice();

        mutable std::mutex audio_setup_mutex;
        std::pair<std::string, std::string> audio_setup;  // input and output device keys

        // The join generation current when each unanswered media request was issued.
        std::mutex request_mutex;
        std::map<std::uint64_t, std::uint64_t> request_generations;
    };

    VoiceController() = default;
    VoiceController(VoiceController&&) noexcept = default;
    VoiceController& operator=(VoiceController&& other) noexcept;
    VoiceController(const VoiceController&) = delete;
    VoiceController& operator=(const VoiceController&) = delete;
    // Ends the session for good: a handle that goes away leaves no session behind.
    ~VoiceController();

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // Until a session is connected, commands go nowhere.
    Sender<VoiceCommand> commands = make_channel<VoiceCommand>().sender;
};

// Gives the handle a fresh command channel and returns the session's end of it. The voice
// runtime, and tests standing in for it, read their commands there.
Receiver<VoiceCommand> connect_voice_session(VoiceController& voice);

void join_voice(VoiceController& voice, std::string yurn_id, bool muted, bool deafened);
void leave_voice(VoiceController& voice);
// A second call sends nothing.
void shutdown_voice(VoiceController& voice);

// The microphone and output controls of the voice panel.
void mute_voice(VoiceController& voice);
void unmute_voice(VoiceController& voice);
void deafen_voice(VoiceController& voice);
void undeafen_voice(VoiceController& voice);
// Sends nothing when the keys are the ones sent last, unless the session needs its audio recovered.
void select_voice_audio_setup(VoiceController& voice, std::string input_key, std::string output_key);

// The session's side of a media request: records the join generation current now under the
// request's id, then queues the request for the API worker. False when the queue is closed.
// At most max_voice_requests_in_flight are remembered; past that the oldest is forgotten and its
// late answer is dropped.
inline constexpr std::size_t max_voice_requests_in_flight = 256;
bool issue_voice_media_request(VoiceController::Shared& shared, Sender<MediaRequest>& queue,
                               MediaRequest request);

// The generation recorded when the request `id` was issued, forgotten once taken; nothing for an
// id that was never issued or was answered already.
std::optional<std::uint64_t> take_voice_request_generation(VoiceController::Shared& shared, std::uint64_t id);

VoiceStatus voice_status_snapshot(const VoiceController& voice);
bool uses_audio_setup(const VoiceController& voice, std::string_view input_key, std::string_view output_key);

// Ask the voice output stream for the rising (join) or falling (leave) cue; only while
// connected and not deafened.
void play_join_cue(VoiceController& voice);
void play_leave_cue(VoiceController& voice);

// The entry of a user, created at 100 % and unmuted on first use.
ParticipantVolume& participant_volume_entry(std::map<std::string, ParticipantVolume>& volumes,
                                            const std::string& user_id);

// One entry per roster participant that has a participant id, in roster order.
std::vector<VoiceVolumeEntry> voice_volume_entries(const VoiceRoster& roster,
                                                   const std::map<std::string, ParticipantVolume>& volumes);

// Sends the roster's volumes with the master values under the current join generation.
void send_voice_volumes(AppState& state);

}  // namespace yurn
