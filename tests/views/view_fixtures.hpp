#pragma once
// States and tree look-ups shared by the view tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/app_message.hpp"
#include "application/app_state.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::test {

inline AppState signed_in_state(float width = 1120, float height = 780) {
    AppState state;
    state.user = User{"me", "Ada Lovelace"};
    state.main_window_size = ui::Size{width, height};
    return state;
}

inline Yurn make_yurn(std::string id, std::string name, bool owner = false) {
    return Yurn{std::move(id), std::move(name), owner};
}

inline Person make_person(std::string id, std::string name, std::string status = "active") {
    return Person{std::move(name), std::move(id), std::move(status)};
}

inline const AppMessage* app_message_of(const ui::Button& button) {
    return button.message() ? button.message()->get<AppMessage>() : nullptr;
}

// Every button under the root whose message is an M, in tree order.
template <class M>
std::vector<const ui::Button*> buttons_emitting(const ui::Element& root) {
    std::vector<const ui::Button*> found;
    ui::walk(root, [&](const ui::Element& e) {
        if (const auto* b = ui::widget_as<ui::Button>(e)) {
            const AppMessage* m = app_message_of(*b);
            if (m != nullptr && m->is<M>()) found.push_back(b);
        }
    });
    return found;
}

template <class M>
std::vector<M> messages_emitted(const ui::Element& root) {
    std::vector<M> out;
    for (const ui::Button* b : buttons_emitting<M>(root)) out.push_back(*app_message_of(*b)->get_if<M>());
    return out;
}

// Every button under the root, enabled or not.
inline std::size_t button_count(const ui::Element& root) {
    std::size_t count = 0;
    ui::walk(root, [&](const ui::Element& e) {
        if (ui::widget_as<ui::Button>(e) != nullptr) ++count;
    });
    return count;
}

inline bool has_text(const ui::Element& root, const std::string& text) {
    const auto texts = ui::testing::texts_in(root);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

inline const ui::Text* text_widget(const ui::Element& root, const std::string& content) {
    return ui::testing::find_widget<ui::Text>(root, [&](const ui::Text& t) { return t.content() == content; });
}

// The button whose content shows exactly this label; nullptr when none does.
inline const ui::Button* button_labelled(const ui::Element& root, const std::string& label) {
    const ui::Button* found = nullptr;
    ui::walk(root, [&](const ui::Element& e) {
        const auto* button = ui::widget_as<ui::Button>(e);
        if (found == nullptr && button != nullptr && has_text(e, label)) found = button;
    });
    return found;
}

// The message the labelled button sends: nullopt when it is disabled; a failure when it is missing.
inline std::optional<AppMessage> press(const ui::Element& root, const std::string& label) {
    const ui::Button* button = button_labelled(root, label);
    EXPECT_NE(button, nullptr) << "no button " << label;
    if (button == nullptr) return std::nullopt;
    const AppMessage* message = app_message_of(*button);
    return message ? std::optional<AppMessage>(*message) : std::nullopt;
}

// The tooltips under the root, in tree order.
inline std::vector<const ui::Tooltip*> tooltips_in(const ui::Element& root) {
    std::vector<const ui::Tooltip*> found;
    ui::walk(root, [&](const ui::Element& e) {
        if (const auto* t = ui::widget_as<ui::Tooltip>(e)) found.push_back(t);
    });
    return found;
}

// The tooltip whose bubble shows exactly this text, or nullptr.
inline const ui::Tooltip* tooltip_showing(const ui::Element& root, const std::string& text) {
    for (const ui::Tooltip* t : tooltips_in(root)) {
        if (has_text(t->tip(), text)) return t;
    }
    return nullptr;
}

}  // namespace yurn::test
