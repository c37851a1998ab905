// The dialogs over the main screen, each at the usual window size and, as "...-min", at the
// smallest one (render those with --width 500 --height 480).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "application/app_state.hpp"
#include "application/yurns_domain.hpp"
#include "samples.hpp"
#include "theme/theme.hpp"
#include "views/dialogs/dialog_host.hpp"
#include "views/dialogs/yurn_settings.hpp"
#include "views/main_view.hpp"

namespace yurn {
namespace {

constexpr std::int64_t sample_now = 1'700'000'000'100;

// Ada owns "Friday people", which is selected with its room open.
AppState owner_sample(float width, float height) {
    AppState state;
    state.user = User{"u-ada", "Ada Lovelace"};
    state.main_window_size = ui::Size{width, height};
    state.yurns = {Yurn{"y-friday", "Friday people", true}, Yurn{"y-books", "Book club", false},
                   Yurn{"y-climb", "Climbing crew on Thursdays", false}};
    state.selected_yurn = "y-friday";
    state.chat_room.yurn_id = "y-friday";
    state.chat_room.members = {Member{"u-ada", "Ada Lovelace", true}, Member{"u-grace", "Grace Hopper", false},
                               Member{"u-alan", "Alan Turing", false}, Member{"u-kat", "Katherine Johnson", false},
                               Member{"u-ed", "Edsger Dijkstra", false}, Member{"u-bl", "Barbara Liskov", false}};
    state.open_dialog = std::string(members_dialog);
    state.yurn_name_input = "Friday people";
    return state;
}

AppState create_sample(float w, float h) {
    AppState state = owner_sample(w, h);
    state.open_dialog = std::string(new_yurn_dialog);
    state.yurn_name_input = "Saturday climbing";
    return state;
}

AppState join_sample(float w, float h) {
    AppState state = owner_sample(w, h);
    state.open_dialog = std::string(join_yurn_dialog);
    state.join_code = "AB12-CD34";
    state.yurn_busy = true;
    state.yurn_status = "Joining\u2026";
    return state;
}

AppState general_sample(float w, float h) {
    AppState state = owner_sample(w, h);
    state.yurn_settings_tab = general_tab;
    state.yurn_status = "Yurn renamed.";
    return state;
}

AppState invite_sample(float w, float h) {
    AppState state = owner_sample(w, h);
    state.yurn_settings_tab = invite_tab;
    state.shown_invitation = Invitation{"inv-1", "AB12-CD34", sample_now + 3 * 86'400'000LL, "y-friday"};
    state.share_code_id = "inv-1";
    state.share_code_loaded = true;
    state.yurn_advanced_open = true;
    state.pending_yurn_action = std::make_pair(YurnAction{YurnOperation::ResetShareCode, "inv-1"}, "invite code");
    return state;
}

AppState members_sample(float w, float h) {
    AppState state = owner_sample(w, h);
    state.yurn_settings_tab = members_tab;
    state.bans = {Banned{"u-mal", "Mallory"}, Banned{"u-eve", "Eve"}};
    state.bans_loaded = true;
    state.pending_yurn_action = std::make_pair(YurnAction{YurnOperation::BanMember, "u-alan"}, "Alan Turing");
    return state;
}

AppState member_view_sample(float w, float h) {
    AppState state = owner_sample(w, h);
    state.user = User{"u-grace", "Grace Hopper"};
    state.yurns[0].owner = false;
    state.yurn_settings_tab = members_tab;
    return state;
}

AppState deletion_sample(float w, float h) {
    AppState state = owner_sample(w, h);
    state.pending_deletion = std::make_pair(std::string("y-friday"), std::string("DELETE"));
    state.yurn_status = "Leave voice and stop sharing or audio tests before deleting this Yurn.";
    return state;
}

// The card's body scrolled to its end, for the samples whose foot is below the fold.
void scroll_to_end(ui::render_view::SampleDriver& driver, float width, float height) {
    driver.scroll(ui::Point{width / 2, height / 2}, ui::Vector{0, 2000});
}

void add(const std::string& name, const std::string& summary, AppState (*make)(float, float), bool scrolled = false) {
    struct Size {
        const char* suffix;
        const char* words;
        float width;
        float height;
    };
    for (const Size& size : {Size{"", "at 1120 x 780", 1120, 780}, Size{"-min", "at 500 x 480", 500, 480}}) {
        ui::render_view::register_sample(ui::render_view::Sample{
            name + size.suffix, summary + " " + size.words, [make, size] {
                install_toolkit_theme();
                const AppState state = make(size.width, size.height);
                return dialogs_view(state, main_screen(state, sample_now));
            },
            scrolled ? std::function<void(ui::render_view::SampleDriver&)>(
                           [size](ui::render_view::SampleDriver& d) { scroll_to_end(d, size.width, size.height); })
                     : nullptr});
    }
}

[[maybe_unused]] const bool registered = [] {
    add("dialog-create", "the New Yurn dialog with a name typed", create_sample);
    add("dialog-join", "the Join Yurn dialog while joining", join_sample);
    add("dialog-settings-general", "Yurn settings, General tab, as the owner", general_sample);
    add("dialog-settings-invite", "Yurn settings, Invite tab: code, expiry, Advanced open, reset question",
        invite_sample);
    add("dialog-settings-members", "Yurn settings, Members tab as the owner: bans and a ban question", members_sample);
    add("dialog-settings-members-end", "the owner's Members tab scrolled to the ban question", members_sample, true);
    add("dialog-settings-member", "Yurn settings as a member who does not own the Yurn", member_view_sample);
    add("dialog-deletion", "the deletion confirmation with DELETE typed and the guard's sentence", deletion_sample);
    return true;
}();

}  // namespace
}  // namespace yurn
