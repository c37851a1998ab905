#include "views/dialogs/screen_share.hpp"

#include <memory>
#include <string>
#include <utility>

#include "application/app_message.hpp"
#include "theme/buttons.hpp"
#include "theme/styles.hpp"
#include "toolkit/widgets.hpp"
#include "views/dialogs/dialog_pieces.hpp"
#include "views/shared_pieces.hpp"

namespace yurn {
namespace {

constexpr float kListTextSize = 16;  // the application's default text size

// A choice list as all four are drawn: full width, padding 5 and 10.
ui::PickList choice_list(std::vector<std::string> labels, std::optional<std::size_t> selected,
                         std::function<ui::Message(std::size_t)> on_select) {
    return ui::PickList(std::move(labels), selected, std::move(on_select))
        .width(ui::Length::fill())
        .text_size(kListTextSize)
        .padding(ui::Padding{5, 10, 5, 10})
        .style(pick_list_style)
        .menu_style(menu_style);
}

// A list of values with the labels shown for them; picking one sends its message.
template <class T>
ui::PickList value_list(std::vector<std::pair<T, std::string>> options, const std::optional<T>& selected,
                        std::function<AppMessage(const T&)> message) {
    std::vector<std::string> labels;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < options.size(); ++i) {
        labels.push_back(options[i].second);
        if (!index && selected && options[i].first == *selected) index = i;
    }
    auto values = std::make_shared<const std::vector<std::pair<T, std::string>>>(std::move(options));
    return choice_list(std::move(labels), index, [values, message = std::move(message)](std::size_t i) {
        return ui::Message::of(message(values->at(i).first));
    });
}

bool system_picker_only(const std::vector<CaptureSource>& sources) {
    return sources.size() == 1 && sources.front().kind == "system";
}

}  // namespace

ui::PickList screen_encoder_list(ScreenCodec selected) {
    return value_list<ScreenCodec>({{ScreenCodec::Vp8, "VP8"}, {ScreenCodec::H264, "H.264"}}, selected,
                                   [](const ScreenCodec& codec) { return encoder_message(codec); });
}

ui::PickList sharing_style_list(ScreenContentHint selected) {
    return value_list<ScreenContentHint>(
        {{ScreenContentHint::GamesAndVideo, "Games & video"}, {ScreenContentHint::TextAndDocuments, "Text & documents"}},
        selected, [](const ScreenContentHint& hint) { return sharing_style_message(hint); });
}

ui::PickList share_audio_list(const std::vector<AudioApplication>& applications,
                              const std::optional<AudioApplication>& chosen) {
    // "No audio" stands for no application: a process id of 0 belongs to none.
    std::vector<std::pair<std::optional<AudioApplication>, std::string>> options;
    options.emplace_back(std::nullopt, no_audio_label().label);
    for (const AudioApplication& application : applications) options.emplace_back(application, application.name);
    return value_list<std::optional<AudioApplication>>(
        std::move(options), std::optional<std::optional<AudioApplication>>(chosen),
        [](const std::optional<AudioApplication>& application) { return share_audio_app_message(application); });
}

ui::PickList capture_source_list(const std::vector<CaptureSource>& sources,
                                 const std::optional<CaptureSource>& chosen) {
    std::vector<std::pair<CaptureSource, std::string>> options;
    for (const CaptureSource& source : sources) options.emplace_back(source, source.label);
    return value_list<CaptureSource>(std::move(options), chosen,
                                     [](const CaptureSource& source) { return capture_source_message(source); })
        .placeholder("Choose screen or window\u2026");
}

std::vector<ui::Element> screen_share_content(const AppState& state) {
    const ScreenStatus& status = state.screen_status;
    std::vector<ui::Element> out;
    out.push_back(dialog_heading("Choose a screen or window to share with this Yurn.", 14));
    out.push_back(dialog_hint("Your microphone and voice settings stay as they are."));
    out.push_back(dialog_hint(status.status));
    if (status.finding_sources) return out;

    out.push_back(dialog_heading("Encoder", 13));
    out.emplace_back(screen_encoder_list(state.screen_codec));
    out.push_back(dialog_hint("H.264 requires server support. Hardware acceleration depends on your device."));
    out.push_back(dialog_heading("Sharing style", 13));
    out.emplace_back(sharing_style_list(state.screen_content_hint));
    out.push_back(dialog_hint("Games & video favors smooth motion; Text & documents favors sharp detail."));
    out.push_back(dialog_heading("Audio source", 13));
    out.emplace_back(share_audio_list(status.audio_applications, state.share_audio_app));
    out.push_back(dialog_hint("Choose an app independently of the picture. Start playback before opening this dialog. "
                              "No audio is shared unless you select it."));
    if (status.audio_applications.empty()) {
        out.push_back(dialog_hint("No application audio found. Video-only sharing is available."));
    }
    if (system_picker_only(status.sources)) {
        out.push_back(dialog_hint("Your system picker will open after the server approves sharing. "
                                  "Choose a monitor or window there."));
        out.push_back(text_button("Choose screen or window\u2026", capture_source_message(status.sources.front()), 260));
        return out;
    }
    out.push_back(ui::container(capture_source_list(status.sources, state.share_source))
                      .id("screen-share-sources")
                      .width(ui::Length::fill()));
    Press start = state.share_source ? Press(AppMessage{msg::StartShare{}}) : Press(std::nullopt);
    out.push_back(text_button("Start sharing", std::move(start), 150));
    return out;
}

}  // namespace yurn
