#include "samples.hpp"

#include <algorithm>
#include <map>

#include "toolkit/operations.hpp"

namespace yurn::ui::render_view {
namespace {

// Built on first use: samples register from static initialisers in other files.
std::map<std::string, Sample, std::less<>>& registry() {
    static std::map<std::string, Sample, std::less<>> all;
    return all;
}

}  // namespace

bool register_sample(Sample sample) {
    std::string name = sample.name;
    return registry().emplace(std::move(name), std::move(sample)).second;
}

const Sample* find_sample(std::string_view name) {
    const auto& all = registry();
    auto it = all.find(name);
    return it == all.end() ? nullptr : &it->second;
}

std::vector<const Sample*> samples() {
    std::vector<const Sample*> out;
    for (const auto& [name, sample] : registry()) out.push_back(&sample);
    return out;
}

void SampleDriver::send(const Event& event) {
    Shell shell(now_);
    ui_.dispatch(event, shell);
}

void SampleDriver::move_to(Point p) { send(CursorMoved{p}); }

void SampleDriver::wait(std::chrono::milliseconds by) {
    now_ += by;
    send(RedrawRequested{now_});
}

void SampleDriver::click(Point p) {
    send(CursorMoved{p});
    send(ButtonPressed{MouseButton::Left});
    send(ButtonReleased{MouseButton::Left});
}

void SampleDriver::key(NamedKey key) {
    send(KeyPressed{key, {}, {}});
    send(KeyReleased{key, {}, {}});
}

void SampleDriver::scroll(Point at, Vector delta) {
    send(CursorMoved{at});
    send(WheelScrolled{delta});
}

std::optional<Rectangle> SampleDriver::bounds_of(const std::string& id) {
    FindBounds find(id);
    ui_.operate(find);
    return find.bounds();
}

void SampleDriver::focus(const std::string& id) {
    FocusById focus(id);
    ui_.operate(focus);
}

}  // namespace yurn::ui::render_view
