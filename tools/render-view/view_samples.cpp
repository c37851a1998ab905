// The main window's screens as a person sees them: sign-in, busy, closing, and the main screen
// signed in with five Yurns, presence and two notices (wide and compact), and in a voice room.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "application/app_state.hpp"
#include "samples.hpp"
#include "theme/theme.hpp"
#include "toolkit/widgets.hpp"
#include "util/clock.hpp"
#include "views/main_view.hpp"
#include "views/sign_in_screens.hpp"

namespace yurn {
namespace {

// A fixed instant, so that the busy bar and the speaking rings come out the same every time.
constexpr std::int64_t sample_now = 1'700'000'000'100;

Notice sample_notice(std::uint64_t id, std::string_view source, std::string text, bool error) {
    Notice n;
    n.id = id;
    n.source = source;
    n.text = std::move(text);
    n.sticky = error;
    return n;
}

AppState signed_in_sample(float width, float height) {
    AppState state;
    state.user = User{"u-ada", "Ada Lovelace"};
    state.main_window_size = ui::Size{width, height};
    state.yurns = {
        Yurn{"y-friday", "Friday people", true},      Yurn{"y-climb", "Climbing crew on Thursdays", false},
        Yurn{"y-books", "Book club", false},           Yurn{"y-studio", "Studio 4B", true},
        Yurn{"y-family", "Family", false},
    };
    state.selected_yurn = "y-climb";
    state.presence = {
        YurnPresence{3, "y-friday",
                     {Person{"Ada Lovelace", "u-ada", "active"}, Person{"Grace Hopper", "u-grace", "active"},
                      Person{"Alan Turing", "u-alan", "away"}},
                     {"u-grace"}, sample_now + 1500},
        YurnPresence{7, "y-climb",
                     {Person{"Ada Lovelace", "u-ada", "active"}, Person{"Katherine Johnson", "u-kat", "active"},
                      Person{"Linus", "u-linus", "away"}, Person{"Margaret Hamilton", "u-mh", "active"},
                      Person{"Edsger Dijkstra", "u-ed", "active"}},
                     {"u-kat"}, sample_now + 1500},
        YurnPresence{0, "y-books", {}, {}, 0},
        YurnPresence{1, "y-studio", {Person{"Barbara Liskov", "u-bl", "away"}}, {}, 0},
    };
    state.chat_room.yurn_id = "y-climb";
    state.chat_room.status = "Disconnected \u00b7 messages remain queued \u00b7 retrying\u2026";
    state.notices.list = {
        sample_notice(1, notice_source::chat, "Disconnected \u00b7 messages remain queued \u00b7 retrying\u2026", true),
        sample_notice(2, notice_source::yurn, "Invitation copied to the clipboard.", false),
    };
    return state;
}

// A chat with several authors, links and their cards, someone typing, two outbox entries and a long draft; the
// reader has scrolled up, so "Jump to Current" shows. The state outlives the drawing: the
// history is built when it is laid out.
AppState& chat_sample(float width, float height) {
    static AppState state;
    state = signed_in_sample(width, height);
    state.notices.list.clear();
    state.chat_room.status = "Connected";
    state.chat_room.members = {Member{"u-ada", "Ada Lovelace", false}, Member{"u-kat", "Katherine Johnson", true},
                               Member{"u-linus", "Linus", false}, Member{"u-mh", "Margaret Hamilton", false}};
    const std::int64_t t = 1'700'000'000'000;
    std::uint64_t id = 1;
    const auto post = [&](std::string user, std::int64_t at, std::string body) {
        state.chat_room.messages.push_back(Message{id++, std::move(user), std::move(body), at, std::nullopt});
    };
    post("u-kat", t - 86'400'000, "Anyone up for the north wall on Thursday?");
    post("u-kat", t - 86'400'000 + 20'000, "Forecast says dry: https://weather.example.com/forecast?city=42");
    post("u-linus", t - 86'400'000 + 400'000, "Count me in. I'll bring the long rope.");
    post("u-mh", t - 3'600'000, "Here is the route video https://www.youtube.com/watch?v=dQw4w9WgXcQ from last year.");
    post("u-ada", t - 3'500'000, "Looks steep. I will watch it tonight.");
    post("u-ada", t - 3'480'000, "Also: does anyone have a spare harness?");
    post("u-gone", t - 1'800'000, "I left this Yurn but my message stays.");
    post("u-linus", t - 600'000, "For the rainy days: https://store.steampowered.com/app/620/");
    post("u-kat", t - 60'000, "Meet at the car park at 9 (parking info: www.parking.example.org/north).");
    state.chat_room.typing_users = {Member{"u-linus", "Linus", false}, Member{"u-mh", "Margaret Hamilton", false}};
    state.chat_room.queued = {QueuedMessage{"c-1", "I can lend mine, see you there!", std::nullopt},
                              QueuedMessage{"c-2", "And bring snacks.", std::string("Outbox full. Reconnect before sending more messages.")}};
    state.chat_room.queued_count = 2;
    state.link_previews["steam:620"] = LinkPreview{"Portal 2", "Valve", "", ""};
    state.follow_latest = false;
    state.composer = "This is a long draft that keeps going to show how the composer holds a message that is much wider "
                     "than the input itself, with the caret at its end";
    return state;
}

// The climbing crew's voice room while the user is connected: Katherine speaks, Linus is muted for
// the user, Margaret is turned up; `own` sets the user's own microphone and output.
AppState voice_sample(float width, float height, bool speaking, bool muted, bool deafened) {
    AppState state = signed_in_sample(width, height);
    state.notices.list.clear();
    state.chat_room.status = "Connected";
    state.voice_joined = true;
    state.voice_status.in_voice = true;
    state.voice_status.connected = true;
    state.voice_status.capture = true;
    state.voice_status.playback = true;
    state.voice_status.speaking = speaking;
    state.voice_status.microphone_muted = muted || deafened;
    state.voice_status.deafened = deafened;
    state.voice_status.status = deafened ? "Connected \u00b7 deafened"
                                : muted  ? "Connected \u00b7 microphone muted"
                                         : "Connected \u00b7 microphone on";
    state.voice_roster.yurn_id = "y-climb";
    state.voice_roster.ready = true;
    state.voice_roster.participants = {
        Participant{"u-kat", "p-kat", "Katherine Johnson", "connected", "unmuted"},
        Participant{"u-ada", "p-ada", "Ada Lovelace", "connected", muted || deafened ? "muted" : "unmuted"},
        Participant{"u-linus", "p-linus", "Linus", "connected", "unmuted"},
        Participant{"u-mh", "p-mh", "Margaret Hamilton", "connected", "muted"},
    };
    state.voice_roster.speaking_user_ids = {"u-kat"};
    state.participant_volumes["u-linus"] = ParticipantVolume{100, true};
    state.participant_volumes["u-mh"] = ParticipantVolume{150, false};
    state.audio_device.text = "Audio devices ready";
    Saved& saved = state.settings.settings;
    saved.presets = {Preset{"mic-desk", "out-desk", "Desk", "Desk microphone", "Headphones", 1},
                     Preset{"mic-room", "out-room", "Room", "Room microphone", "Speakers", 12}};
    saved.selected = 0;
    state.voice.shared->audio_setup = {"mic-desk", "out-desk"};
    return state;
}

// The user's own share, live with its application's sound, the encoder held below its frame rate
// for a while (so the warning sign no longer blinks).
AppState sharing_sample(float width, float height) {
    AppState state = voice_sample(width, height, true, false, false);
    ScreenStatus& screen = state.screen_status;
    screen.active = true;
    screen.sharing = true;
    screen.live = true;
    screen.shared_audio = true;
    screen.shared_audio_status = "Shared audio";
    screen.status = "Shared audio";
    screen.low_frame_rate = LowFrameRateWarning{17.4, std::chrono::steady_clock::now() - std::chrono::seconds(20)};
    return state;
}

ui::Element themed(ui::Element content) {
    install_toolkit_theme();
    return content;
}

void add(std::string name, std::string summary, std::function<ui::Element()> view, ui::Size canvas = {1120, 780},
         std::function<void(ui::render_view::SampleDriver&)> drive = {}) {
    ui::render_view::register_sample(ui::render_view::Sample{std::move(name), std::move(summary), std::move(view),
                                                             std::move(drive), ui::render_view::SampleCanvas{canvas}});
}

// Rests the pointer on a spot of the wide main screen until its tooltip shows.
std::function<void(ui::render_view::SampleDriver&)> rest_on(ui::Point spot) {
    return [spot](ui::render_view::SampleDriver& d) {
        d.move_to(spot);
        d.wait(std::chrono::seconds(2));
    };
}

[[maybe_unused]] const bool registered = [] {
    add("views-sign-in", "the sign-in form in its frame, ready to continue with Google", [] {
                         AppState state;
                         state.account_status = "Your saved session has ended. Sign in again.";
                         ManualClock clock(sample_now);
                         return themed(sign_in_frame(state, clock));
                     });
    add("views-busy", "the busy form while the saved session is restored", [] {
                         AppState state;
                         state.checking_session = true;
                         ManualClock clock(sample_now + 200);
                         return themed(sign_in_frame(state, clock));
                     });
    add("views-closing", "the closing screen", [] { return themed(closing_screen()); });
    add("views-main", "the main screen at 1120 x 780: five Yurns, presence, two notices", [] {
                         return themed(main_screen(signed_in_sample(1120, 780), sample_now));
                     });
    add(
        "views-main-presence-tooltip", "the main screen with the pointer on Grace's avatar in the first card",
        [] { return themed(main_screen(signed_in_sample(1120, 780), sample_now)); }, {1120, 780}, rest_on({108, 111}));
    add(
        "views-main-own-avatar-tooltip", "the main screen with the pointer on the own avatar in the top bar",
        [] { return themed(main_screen(signed_in_sample(1120, 780), sample_now)); }, {1120, 780}, rest_on({1090, 28}));
    add(
        "views-main-compact", "the main screen at 900 x 700: the compact layout",
        [] { return themed(main_screen(signed_in_sample(900, 700), sample_now)); }, {900, 700});
    add("views-chat", "the chat at 1120 x 780: groups, links, typing, outbox entries, Jump to Current, a long draft",
        [] { return themed(main_screen(chat_sample(1120, 780), sample_now)); });
    add("views-chat-few", "a chat of two messages: the history sits at the bottom, next to the composer", [] {
        AppState& state = chat_sample(1120, 780);
        state.chat_room.messages.erase(state.chat_room.messages.begin(), state.chat_room.messages.end() - 2);
        state.chat_room.queued.clear();
        state.chat_room.queued_count = 0;
        state.chat_room.typing_users.clear();
        state.follow_latest = true;
        state.composer.clear();
        return themed(main_screen(state, sample_now));
    });
    add(
        "views-chat-compact", "the same chat at 900 x 700",
        [] { return themed(main_screen(chat_sample(900, 700), sample_now)); }, {900, 700});
    add("views-voice", "the main screen in a voice room: the user and Katherine speaking, Linus muted for the user, Margaret at 150 %",
        [] { return themed(main_screen(voice_sample(1120, 780, true, false, false), sample_now)); });
    add(
        "views-voice-compact", "the same voice room at 900 x 700",
        [] { return themed(main_screen(voice_sample(900, 700, true, false, false), sample_now)); }, {900, 700});
    add("views-voice-muted", "the voice room with the user's microphone muted",
        [] { return themed(main_screen(voice_sample(1120, 780, true, true, false), sample_now)); });
    add(
        "views-voice-deafened", "the voice room deafened, at 900 x 700",
        [] { return themed(main_screen(voice_sample(900, 700, true, false, true), sample_now)); }, {900, 700});
    add(
        "views-sharing", "the voice room while the user shares a screen with application audio, the encoder CPU-limited",
        [] { return themed(main_screen(sharing_sample(1120, 780), sample_now)); }, {1120, 780}, rest_on({771, 28}));
    add(
        "views-sharing-narrow", "the same share at 760 x 700: the top bar's controls as icons",
        [] { return themed(main_screen(sharing_sample(760, 700), sample_now)); }, {760, 700});
    return true;
}();

}  // namespace
}  // namespace yurn
