// Resizing a window one pixel at a time must not leave a raster of the chat pane's outline behind
// for every size it passed through. Resident memory is read from the system, so this program runs
// with the sanitizer's quarantine off: freed blocks go back at once, as they do in the program.

#include <gtest/gtest.h>

#include <cstdio>

#include "theme/yurn_outline.hpp"
#include "toolkit/display_list.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/user_interface.hpp"
#include "toolkit/widgets.hpp"

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }

namespace yurn {
namespace {

double resident_bytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0;
}

// The main screen's shape: a card in the sidebar recording its place, the chat pane outlined.
ui::Element screen() {
    AttachmentSlotRef slot = make_attachment_slot();
    return ui::row({
        ui::container(yurn_outline(ui::space().width(ui::Length(197)).height(ui::Length(48)), slot, OutlineMode::Recording))
            .padding(ui::Padding{120, 12, 0, 12})
            .width(ui::Length(221)),
        yurn_outline(ui::space().width(ui::Length::fill()).height(ui::Length::fill()), slot, OutlineMode::Outline),
    })
        .height(ui::Length::fill());
}

TEST(OutlineMemory, FiveHundredResizeStepsKeepResidentMemoryWithinTwentyMegabytes) {
    ui::testing::OffscreenApp app;
    ui::TextEngine engine;
    ui::UserInterface ui(engine, {900, 700});
    ui.rebuild(screen());
    ui::ImageRenderer renderer({1, 1}, 1, engine);
    ui::DisplayList frame(&renderer);
    // What a window does on each resize: the view is built again, recorded and painted. The size
    // goes one pixel a step, out over 100 pixels and back, as a hand dragging a corner does; every
    // step is a size the renderer has not drawn this time round.
    auto step = [&](int i) {
        const int d = i % 200;
        const float off = static_cast<float>(d < 100 ? d : 200 - d);
        const ui::Size size{900.0F + off, 700.0F + off};
        ui.resize(size);
        ui.rebuild(screen());
        frame.clear();
        ui.draw(frame, {});
        renderer.paint_frame(frame, size, 1, ui::Color::black());
    };
    for (int i = 0; i < 20; ++i) step(i);
    const double start = resident_bytes();
    for (int i = 20; i < 520; ++i) step(i);
    const double grown = resident_bytes() - start;
    EXPECT_LT(grown, 20.0 * 1024 * 1024) << "grew by " << grown / (1024 * 1024) << " MB";
    // Only the outline at the current size is kept, whatever the budget would allow.
    EXPECT_LT(renderer.cached_bytes(), 8u << 20);
}

}  // namespace
}  // namespace yurn
