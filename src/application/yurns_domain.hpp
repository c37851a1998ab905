#pragma once
// The Yurns domain: switching the selected Yurn (voice follows), the New Yurn, Join Yurn and
// Members dialogs, the management actions and the API worker's answers to them.
//
// Every request carries `yurn_dialog_generation` as it was when sent; an answer is applied only
// while it still carries the current value, so answers to an earlier context change nothing.

#include <string>
#include <string_view>

#include "application/app_state.hpp"
#include "service/api_messages.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

// Dialog titles, which also name the open dialog in `open_dialog`.
inline constexpr std::string_view new_yurn_dialog = "New Yurn";
inline constexpr std::string_view join_yurn_dialog = "Join Yurn";
inline constexpr std::string_view members_dialog = "Members";
inline constexpr std::string_view invite_dialog = "Invite to Yurn";
inline constexpr std::string_view share_screen_dialog = "Share screen";

inline constexpr std::string_view join_code_prefix = "Yurn code: ";
inline constexpr std::size_t max_yurn_name_chars = 80;
inline constexpr std::string_view deletion_word = "DELETE";

inline constexpr std::string_view joining_text = "Joining\u2026";
inline constexpr std::string_view working_text = "Working\u2026";
inline constexpr std::string_view saving_name_text = "Saving Yurn name\u2026";
inline constexpr std::string_view bad_name_text = "Name must contain 1\u201380 characters.";
inline constexpr std::string_view invite_copied_text = "Copied. Share privately with people you want in this Yurn.";
inline constexpr std::string_view updated_text = "Updated.";
inline constexpr std::string_view renamed_text = "Yurn renamed.";
inline constexpr std::string_view stop_share_first_text = "Stop your screen share before switching Yurns.";
inline constexpr std::string_view moving_voice_text = "Moving voice to the selected Yurn\u2026";
inline constexpr std::string_view yurn_deleted_text = "Yurn deleted.";
inline constexpr std::string_view yurn_joined_text = "Yurn joined. Select it in the sidebar.";
inline constexpr std::string_view deleting_text = "Deleting Yurn\u2026";
inline constexpr std::string_view deletion_blocked_text =
    "Leave voice and stop sharing or audio tests before deleting this Yurn.";

// Snaps the chat history ("chat-history") to its newest end.
ui::Task chat_history_to_end_task();

// The join code in a pasted text: the rest of the first line that, trimmed, begins with
// "Yurn code: ", else the rest of the line after a "Yurn code: " that follows two blanks (the
// invitation as a single-line field flattens it), else the whole text; trimmed either way.
std::string extract_join_code(std::string_view text);

// The text CopyInvite puts on the clipboard.
std::string invitation_text(std::string_view yurn_name, std::string_view code);

// Forgets the management dialog's answers and the pending deletion and confirmation; leaves
// the status line, the busy flag and the open dialog alone.
void reset_yurn_management(AppState& state);

// Empties the composer's attached image and the chat image cache; older image answers are dropped.
void reset_image_state(AppState& state);

// The typed confirmation is exactly "DELETE" and names the selected Yurn.
bool is_deletion_confirmed(const AppState& state);

// The delete button's test, and the deletion guard's: the owner has the settings dialog open,
// nothing is in flight and the confirmation is typed.
bool deletion_ready(const AppState& state);

// Everything bound to the selected Yurn goes: the voice roster and move, voice, chat, composer,
// images, link previews, screen, dialogs and the pending send. The account's audio setups,
// notices and presence stay.
void reset_yurn_bound_state(AppState& state);

// Makes `yurn_id` the selected Yurn; the task closes a detached screen window and scrolls the chat.
ui::Task select_yurn(AppState& state, const std::string& yurn_id, Instant now);

// The API worker's answers to this domain's requests.
ui::Task on_yurn_deleted(AppState& state, const YurnDeleted& event, Instant now);
void on_share_code_loaded(AppState& state, const ShareCodeLoaded& event);
void on_yurn_action_failed(AppState& state, const YurnActionFailed& event);
void on_bans_loaded(AppState& state, const BansLoaded& event);
void on_yurn_action_done(AppState& state, const YurnActionDone& event);
void on_yurn_renamed(AppState& state, const YurnNameChanged& event);
void on_yurn_joined(AppState& state, const YurnJoined& event);
void on_invitation_created(AppState& state, const InvitationCreated& event);
void on_invitations_loaded(AppState& state, const InvitationsLoaded& event);

}  // namespace yurn
