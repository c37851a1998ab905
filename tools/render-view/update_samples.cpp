// The Updates page in each updater state, the update button, the update notice, the sign-in form
// with an update found, and the Account page. The pages are drawn on a card as the settings
// dialog will hold them.

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "application/app_state.hpp"
#include "samples.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/widgets.hpp"
#include "util/clock.hpp"
#include "views/dialogs/update_pages.hpp"
#include "views/notice_banner.hpp"
#include "views/sign_in_screens.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

// A step started 0.3 s before the picture: the busy icon stands a fifth of a turn on.
const Instant sample_start = Instant{} + 1000s;
const Instant sample_now = sample_start + 300ms;

const Release sample_release{"0.2.0", "https://updates.example/yurn-0.2.0", 48'213'504, std::string(64, 'a')};

ui::Element on_card(ui::Element page) {
    install_toolkit_theme();
    auto card = ui::container(std::move(page)).width(560).padding(24).style(card_style());
    return ui::container(std::move(card))
        .width(ui::Length::fill())
        .height(ui::Length::fill())
        .padding(24)
        .style(deep_surface_style());
}

AppState updates_state(std::string status, bool busy, bool offered, bool staged) {
    AppState state;
    state.update_status = std::move(status);
    state.update_busy = busy;
    state.update_busy_since = sample_start;
    if (offered) state.offered_release = sample_release;
    if (staged) state.staged_update = StagedUpdate{"/home/ada/.local/share/yurn/updates/release-k3x9q2/ticket.json", 1};
    return state;
}

void add(std::string name, std::string summary, std::function<ui::Element()> view, ui::Size canvas = {640, 320}) {
    ui::render_view::register_sample(ui::render_view::Sample{std::move(name), std::move(summary), std::move(view), {},
                                                             ui::render_view::SampleCanvas{canvas}});
}

void add_updates_page(std::string name, std::string summary, std::string status, bool busy, bool offered,
                      bool staged) {
    add(std::move(name), std::move(summary), [=] {
        return on_card(update_panel(updates_state(status, busy, offered, staged), sample_now));
    });
}

[[maybe_unused]] const bool registered = [] {
    add_updates_page("updates-idle", "the Updates page before any check", "", false, false, false);
    add_updates_page("updates-checking", "the Updates page while a check runs", "Checking for updates…", true, false, false);
    add_updates_page("updates-none", "the Updates page after a check found nothing", "No update offered.", false, false, false);
    add_updates_page("updates-check-failed", "the Updates page after a failed check", "Could not reach the update service.", false, false, false);
    add_updates_page("updates-offered", "the Updates page with a newer release offered", "Yurn 0.2.0 is available. Updating will restart Yurn.", false, true, false);
    add_updates_page("updates-downloading", "the Updates page while the package downloads and is verified", "Downloading and verifying update…", true, true, false);
    add_updates_page("updates-download-failed", "the Updates page after a package failed its check", "Update package checksum mismatch", false, true, false);
    add_updates_page("updates-staged", "the Updates page with a verified package waiting for its click", "Update verified. Install when you are ready to restart.", false, true, true);
    add_updates_page("updates-installing", "the Updates page while the update helper is started", "Preparing to restart…", true, true, true);
    add_updates_page("updates-install-failed", "the Updates page after the hand-off failed", "Could not start the Yurn update helper", false, true, true);

    add("update-button", "the update button: Check for updates, Update, Working…", [] {
        install_toolkit_theme();
        const AppState idle = updates_state("", false, false, false);
        const AppState offered = updates_state("", false, true, false);
        const AppState busy = updates_state("", true, true, false);
        return ui::container(ui::row({update_action_button(idle, sample_now), update_action_button(offered, sample_now),
                                      update_action_button(busy, sample_now)})
                                 .spacing(16))
            .width(ui::Length::fill())
            .height(ui::Length::fill())
            .padding(24)
            .style(deep_surface_style());
    }, {640, 100});

    add("update-notice", "the update notice with its button, pinned while the download runs", [] {
        install_toolkit_theme();
        AppState state = updates_state("Downloading and verifying update…", true, true, false);
        Notice notice;
        notice.id = 1;
        notice.source = notice_source::update;
        notice.text = state.update_status;
        notice.pinned = true;
        state.notices.list = {notice};
        return ui::container(notice_banner(state, sample_now)).width(ui::Length::fill()).padding(16).style(deep_surface_style());
    }, {640, 200});

    add("update-sign-in", "the sign-in form with an update offered", [] {
        install_toolkit_theme();
        AppState state = updates_state("Yurn 0.2.0 is available. Updating will restart Yurn.", false, true, false);
        state.account_status = "Your saved session has ended. Sign in again.";
        ManualClock clock;
        return sign_in_frame(state, clock);
    }, {1120, 780});

    add("account-page", "the Account page signed in", [] {
        AppState state;
        state.user = User{"u-ada", "Ada Lovelace"};
        state.account_status = "";
        return on_card(account_page(state));
    }, {640, 460});
    add("account-page-busy", "the Account page while signing out and sharing a song", [] {
        AppState state;
        state.user = User{"u-ada", "Ada Lovelace"};
        state.account_status = "Signing out…";
        state.spotify_busy = true;
        return on_card(account_page(state));
    }, {640, 460});
    return true;
}();

}  // namespace
}  // namespace yurn
