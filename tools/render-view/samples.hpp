#pragma once
// The trees render-view can draw, by name. A sample lives in its own source file and registers
// itself there, so adding one takes that file and its line in CMakeLists.txt:
//
//   namespace { const bool registered = yurn::ui::render_view::register_sample({"name", "what it shows", view}); }

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/user_interface.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui::render_view {

// Puts a laid-out sample into the state it should be drawn in (a menu open, a pointer over a
// control), by sending it input. What the sample publishes is dropped: nothing updates the view.
class SampleDriver {
public:
    explicit SampleDriver(UserInterface& ui) : ui_(ui) {}

    void move_to(Point p);
    void click(Point p);
    void key(NamedKey key);
    void scroll(Point at, Vector delta);
    // Lets time pass, so that what waits for a delay (tooltips) shows.
    void wait(std::chrono::milliseconds by);
    // The bounds of the container (or focusable widget) with the id.
    std::optional<Rectangle> bounds_of(const std::string& id);
    void focus(const std::string& id);

private:
    void send(const Event& event);
    UserInterface& ui_;
    Instant now_{};
};

// The canvas a sample is drawn on unless --width or --height say otherwise.
struct SampleCanvas {
    std::optional<Size> size;  // else 1120 x 780
    // The height grows to what the sample needs at the canvas width, so nothing is cut off.
    bool fit_height = false;
};

struct Sample {
    Sample(std::string name, std::string summary, std::function<Element()> view,
           std::function<void(SampleDriver&)> drive = {}, SampleCanvas canvas = {})
        : name(std::move(name)),
          summary(std::move(summary)),
          view(std::move(view)),
          drive(std::move(drive)),
          canvas(canvas) {}

    std::string name;
    std::string summary;
    std::function<Element()> view;
    std::function<void(SampleDriver&)> drive;  // optional
    SampleCanvas canvas;
};

// Keeps the sample; false (and nothing kept) when the name is taken.
bool register_sample(Sample sample);
const Sample* find_sample(std::string_view name);
// In name order.
std::vector<const Sample*> samples();

inline constexpr std::string_view kDefaultSample = "showcase";

}  // namespace yurn::ui::render_view
