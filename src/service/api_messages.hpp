#pragma once
// What the application and the API worker say to each other.
//
// ApiCommand goes to the worker, ApiEvent comes back. Both are std::variant over one struct per
// message, in a fixed order, so a message's variant index is its number in the protocol (0 is
// ImageJob / ImageJobResult). Append new messages at the end only; never reorder.
//
// A `generation` is chosen by the application; the worker copies it unchanged into the event that
// answers the command so the application can drop answers it no longer waits for.
//
// Sentences in events are complete English sentences meant for the user.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/account_records.hpp"
#include "records/chat_records.hpp"
#include "records/presence_records.hpp"
#include "records/yurn_records.hpp"

namespace yurn {

// ---------------------------------------------------------------------------------------------
// Image jobs (handed to the image threads, answered by them)

// An image made ready to attach: PNG bytes (at most 5 MiB), neither side above 2048 pixels.
// The on-screen preview stays with the application; only what goes over the wire travels here.
struct PreparedImage {
    std::string png;  // raw PNG bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const PreparedImage&) const = default;
};

// Which chat image a load is for: one image of one Yurn, full size or thumbnail.
struct ImageKey {
    std::string yurn_id;
    std::string image_id;
    bool full_size = false;  // false: the thumbnail

    auto operator<=>(const ImageKey&) const = default;
    bool operator==(const ImageKey&) const = default;
};

// Post an image message to a Yurn.
struct ImageSend {
    std::string image_id;  // the application's identifier of the attached image, echoed back
    PreparedImage image;
    std::string yurn_id;
    std::string caption;
    std::uint64_t generation = 0;

    bool operator==(const ImageSend&) const = default;
};

// Fetch one image of a Yurn for display (PNG only, at most 5 MiB).
struct ImageLoad {
    ImageKey key;
    std::uint64_t generation = 0;

    bool operator==(const ImageLoad&) const = default;
};

// A fetched chat image: the PNG as it arrived with its pixel size read from the header.
struct LoadedImage {
    std::string png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const LoadedImage&) const = default;
};

// Outcome of an image send; no failure means the message was posted.
struct ImageSent {
    std::string image_id;
    std::optional<std::string> failure;
    std::uint64_t generation = 0;

    bool operator==(const ImageSent&) const = default;
};

struct ImageLoaded {
    ImageKey key;
    std::uint64_t generation = 0;
    LoadedImage image;

    bool operator==(const ImageLoaded&) const = default;
};

struct ImageLoadFailed {
    ImageKey key;
    std::uint64_t generation = 0;
    std::string failure;

    bool operator==(const ImageLoadFailed&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Media API requests of the voice session, screen sharing, the server audio test and the
// application's own media configuration.
//
// Only the fields that the request's kind names are read; the rest stay at their defaults.
//   kind 0  media configuration                  (none)
//   kind 1  screen intent, share or watch          yurn_id, request_id, share_id (watch when set)
//   kind 2  screen intent with application audio   yurn_id, request_id
//   kind 3  screen intent status                   intent_id
//   kind 4  screen lease renewal                   intent_id, sequence
//   kind 5  screen publication                     intent_id, sequence
//   kind 6  screen intent end                      intent_id
//   kind 7  screen view mode                       intent_id, sequence, full
//   kind 8  server audio test: create              yurn_id, request_id
//   kind 9  server audio test status               intent_id
//   kind 10 server audio test lease renewal        intent_id, sequence
//   kind 11 server audio test publication          intent_id, sequence
//   kind 12 server audio test end                  intent_id
//   kind 13 voice intent: create                   yurn_id, request_id
//   kind 14 voice intent status                    intent_id
//   kind 15 voice lease renewal                    intent_id, sequence
//   kind 16 voice publication                      intent_id, sequence, publish_allowed
//   kind 17 voice activity                         intent_id, sequence, publication_sequence,
//                                                  capture_active, speaking
//   kind 18 voice intent end (leave)               intent_id
//
// The request id's range names the requester: below 2^61 the voice session, bit 61 screen
// sharing, 2^62 up to 2^63 - 1 the application, 2^63 and above the server audio test.
struct MediaRequest {
    std::uint64_t id = 0;   // the requester's request id; the reply is routed by it
    std::uint8_t kind = 0;  // 0..18, see above
    std::string yurn_id;
    std::string request_id;  // the idempotency id of a create request
    std::optional<std::string> share_id;
    std::string intent_id;
    std::uint64_t sequence = 0;
    std::uint64_t publication_sequence = 0;
    bool full = false;
    bool publish_allowed = false;
    bool capture_active = false;
    bool speaking = false;

    bool operator==(const MediaRequest&) const = default;
};

inline constexpr std::uint8_t media_request_kind_count = 19;

// The answer handed back to the waiting requester. Status 0: no answer arrived (the request may
// or may not have reached the service); 401 with a null body also comes without any request
// when no usable session was held. Body: null when missing, over 65,536 bytes or not JSON.
struct MediaReply {
    std::uint64_t id = 0;
    std::uint16_t status = 0;
    nlohmann::json body;

    bool operator==(const MediaReply&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Yurn management

// Values are the wire order of the management operations; `argument` of ManageYurn per value:
enum class YurnOperation : std::uint8_t {
    Delete = 0,            // not used
    LoadShareCode = 1,     // not used
    ResetShareCode = 2,    // optional: the share code id the change expects to replace
    DisableShareCode = 3,  // the share code id the change expects to disable
    Rename = 4,            // the new name
    ListInvitations = 5,   // not used
    ReplaceInvitation = 6, // the invitation code's id
    RevokeInvitation = 7,  // the invitation code's id
    ListBans = 8,          // not used
    RemoveMember = 9,      // the member's user id
    BanMember = 10,        // the member's user id
    UnbanMember = 11,      // the banned person's user id
};

// ---------------------------------------------------------------------------------------------
// Live streams' payloads

// The voice room of the open Yurn, folded from the voice events stream.
struct VoiceRoster {
    std::string yurn_id;  // empty: none
    std::vector<Participant> participants;  // at most 16
    std::vector<std::string> speaking_user_ids;  // at most 16
    std::vector<std::string> joined_user_ids;  // became "connected" with the last roster update
    std::vector<std::string> left_user_ids;    // stopped being "connected" with the last update
    std::string status;
    std::uint64_t joined_count = 0;  // +1 per roster update with someone joining
    std::uint64_t left_count = 0;    // +1 per roster update with someone leaving
    bool ready = false;

    bool operator==(const VoiceRoster&) const = default;
};

// One outbox entry of the open Yurn as the chat view shows it.
struct QueuedMessage {
    std::string id;  // the client message id
    std::string body;
    std::optional<std::string> error;  // the rejection sentence, absent while it may still be sent

    bool operator==(const QueuedMessage&) const = default;
};

// The open Yurn's chat as the application shows it.
struct ChatSnapshot {
    std::vector<Member> typing_users;
    std::string yurn_id;
    std::vector<Message> messages;  // ascending by id; empty without a room
    std::vector<Member> members;    // empty without a room
    std::string status;             // the live chat status line
    std::vector<QueuedMessage> queued;  // in queue order
    std::optional<Metadata> screen;
    std::optional<std::string> yurn_name;  // a new name announced by live events
    std::uint64_t queued_count = 0;
    bool has_older = false;  // older history can be loaded

    bool operator==(const ChatSnapshot&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Commands, in protocol order (the comment is the variant index)

/* 0 */ struct ImageJob {
    std::variant<ImageSend, ImageLoad> job;

    bool is_send() const { return std::holds_alternative<ImageSend>(job); }
    bool operator==(const ImageJob&) const = default;
};
/* 1 */ struct Media {
    MediaRequest request;
    std::uint64_t reply_id = 0;  // copied into MediaReplied

    bool operator==(const Media&) const = default;
};
/* 2 */ struct CreateInvitation {
    std::string yurn_id;
    std::uint64_t generation = 0;

    bool operator==(const CreateInvitation&) const = default;
};
/* 3 */ struct JoinByCode {
    std::string code;
    std::uint64_t generation = 0;

    bool operator==(const JoinByCode&) const = default;
};
/* 4 */ struct ManageYurn {
    YurnOperation operation = YurnOperation::Delete;
    std::optional<std::string> argument;
    std::string yurn_id;
    std::uint64_t generation = 0;

    bool operator==(const ManageYurn&) const = default;
};
/* 5 */ struct OpenChat {
    std::string yurn_id;

    bool operator==(const OpenChat&) const = default;
};
/* 6 */ struct ReportActivity {
    bool operator==(const ReportActivity&) const = default;
};
/* 7 */ struct Typing {
    std::string yurn_id;
    bool active = false;

    bool operator==(const Typing&) const = default;
};
/* 8 */ struct SendChatMessage {
    std::string yurn_id;
    std::string body;
    std::string client_message_id;

    bool operator==(const SendChatMessage&) const = default;
};
/* 9 */ struct RetryOutbox {
    bool operator==(const RetryOutbox&) const = default;
};
/* 10 */ struct DiscardOutboxEntry {
    std::string id;  // the queued message's client message id

    bool operator==(const DiscardOutboxEntry&) const = default;
};
/* 11 */ struct LoadOlderMessages {
    bool operator==(const LoadOlderMessages&) const = default;
};
/* 12 */ struct CreateYurn {
    std::string name;

    bool operator==(const CreateYurn&) const = default;
};
/* 13 */ struct StartSignIn {
    std::string invitation_code;  // may be empty (the application always sends it empty)

    bool operator==(const StartSignIn&) const = default;
};
/* 14 */ struct CancelSignIn {
    bool operator==(const CancelSignIn&) const = default;
};
/* 15 */ struct CheckSession {
    bool operator==(const CheckSession&) const = default;
};
/* 16 */ struct SignOut {
    bool operator==(const SignOut&) const = default;
};

using ApiCommand = std::variant<ImageJob, Media, CreateInvitation, JoinByCode, ManageYurn, OpenChat, ReportActivity,
                                Typing, SendChatMessage, RetryOutbox, DiscardOutboxEntry, LoadOlderMessages,
                                CreateYurn, StartSignIn, CancelSignIn, CheckSession, SignOut>;

// ---------------------------------------------------------------------------------------------
// Events, in protocol order (the comment is the variant index)

/* 0 */ struct ImageJobResult {
    std::variant<ImageSent, ImageLoaded, ImageLoadFailed> outcome;

    bool operator==(const ImageJobResult&) const = default;
};
/* 1 */ struct YurnDeleted {
    std::string yurn_id;
    std::uint64_t generation = 0;

    bool operator==(const YurnDeleted&) const = default;
};
/* 2 */ struct ShareCodeLoaded {
    ShareCode share_code;
    std::uint64_t generation = 0;

    bool operator==(const ShareCodeLoaded&) const = default;
};
/* 3 */ struct MediaReplied {
    std::uint64_t reply_id = 0;
    std::uint16_t status = 0;  // 0: no answer arrived
    nlohmann::json body;       // null when there is none

    bool operator==(const MediaReplied&) const = default;
};
/* 4 */ struct VoiceRosterChanged {
    VoiceRoster roster;

    bool operator==(const VoiceRosterChanged&) const = default;
};
/* 5 */ struct PresenceChanged {
    std::vector<YurnPresence> yurns;

    bool operator==(const PresenceChanged&) const = default;
};
/* 6 */ struct InvitationCreated {
    Invitation invitation;
    std::uint64_t generation = 0;

    bool operator==(const InvitationCreated&) const = default;
};
/* 7 */ struct YurnActionFailed {
    std::string sentence;
    std::uint64_t generation = 0;

    bool operator==(const YurnActionFailed&) const = default;
};
/* 8 */ struct InvitationsLoaded {
    std::vector<CodeMetadata> invitations;
    std::uint64_t generation = 0;

    bool operator==(const InvitationsLoaded&) const = default;
};
/* 9 */ struct BansLoaded {
    std::vector<Banned> bans;
    std::uint64_t generation = 0;

    bool operator==(const BansLoaded&) const = default;
};
/* 10 */ struct YurnActionDone {
    std::uint64_t generation = 0;

    bool operator==(const YurnActionDone&) const = default;
};
/* 11 */ struct YurnNameChanged {
    Yurn yurn;
    std::uint64_t generation = 0;

    bool operator==(const YurnNameChanged&) const = default;
};
/* 12 */ struct YurnJoined {
    Yurn yurn;
    std::uint64_t generation = 0;

    bool operator==(const YurnJoined&) const = default;
};
/* 13 */ struct SignedOut {
    std::string sentence;  // why, to show the user

    bool operator==(const SignedOut&) const = default;
};
/* 14 */ struct SignInOpened {
    bool operator==(const SignInOpened&) const = default;
};
/* 15 */ struct SessionUnconfirmed {
    std::string sentence;

    bool operator==(const SessionUnconfirmed&) const = default;
};
/* 16 */ struct SignedIn {
    User user;
    std::vector<Yurn> yurns;
    std::string persistence_notice;  // why the session is memory only; empty when it is stored

    bool operator==(const SignedIn&) const = default;
};
/* 17 */ struct ChatChanged {
    ChatSnapshot snapshot;

    bool operator==(const ChatChanged&) const = default;
};
/* 18 */ struct MessageQueued {
    std::string client_message_id;

    bool operator==(const MessageQueued&) const = default;
};
/* 19 */ struct ActionFailed {
    std::string sentence;
    std::optional<std::string> client_message_id = std::nullopt;  // set when it answers that send

    bool operator==(const ActionFailed&) const = default;
};

using ApiEvent = std::variant<ImageJobResult, YurnDeleted, ShareCodeLoaded, MediaReplied, VoiceRosterChanged,
                              PresenceChanged, InvitationCreated, YurnActionFailed, InvitationsLoaded, BansLoaded,
                              YurnActionDone, YurnNameChanged, YurnJoined, SignedOut, SignInOpened,
                              SessionUnconfirmed, SignedIn, ChatChanged, MessageQueued, ActionFailed>;

static_assert(std::variant_size_v<ApiCommand> == 17);
static_assert(std::variant_size_v<ApiEvent> == 20);

}  // namespace yurn
