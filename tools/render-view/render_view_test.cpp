// render-view writes a PNG of the sample tree at the asked size.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"

namespace {

int run(const std::string& arguments) {
    const std::string command = std::string(YURN_RENDER_VIEW) + " " + arguments + " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

TEST(RenderView, WritesAPngOfTheAskedPixelSize) {
    struct Case {
        std::string options;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {{"", 1120, 780},
                          {"--width 400 --height 300 --scale 2", 800, 600},
                          {"--sample controls --width 900 --height 700", 900, 700},
                          {"--sample showcase", 1120, 780},
                          {"--sample views-main-compact", 900, 700},
                          {"--sample views-main-compact --width 1000", 1000, 700}};
    yurn::test::TempDir dir;
    for (const Case& c : cases) {
        const auto out = dir / "view.png";
        ASSERT_EQ(run(c.options + " " + out.string()), 0) << c.options;
        const std::string png = yurn::test::read_file(out);
        ASSERT_GT(png.size(), 24U);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(big_endian(png, 16), c.width) << c.options;
        EXPECT_EQ(big_endian(png, 20), c.height) << c.options;
    }
}

// The theme sample is taller than the default window: its canvas grows to fit it, unless a
// height is asked for.
TEST(RenderView, TheThemeSampleGetsACanvasThatFitsIt) {
    yurn::test::TempDir dir;
    const auto out = dir / "theme.png";
    ASSERT_EQ(run("--sample theme " + out.string()), 0);
    std::string png = yurn::test::read_file(out);
    ASSERT_GT(png.size(), 24U);
    EXPECT_EQ(big_endian(png, 16), 1120U);
    EXPECT_GT(big_endian(png, 20), 780U);
    ASSERT_EQ(run("--sample theme --height 500 " + out.string()), 0);
    png = yurn::test::read_file(out);
    ASSERT_GT(png.size(), 24U);
    EXPECT_EQ(big_endian(png, 20), 500U);
}

TEST(RenderView, RefusesBadArguments) {
    yurn::test::TempDir dir;
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("--scale 0 " + (dir / "a.png").string()), 2);
    EXPECT_EQ(run("--width"), 2);
    EXPECT_EQ(run("--sample no-such-sample " + (dir / "a.png").string()), 2);
    EXPECT_EQ(run("--sample"), 2);
    // A folder that does not exist cannot take the file.
    EXPECT_EQ(run((dir / "missing" / "a.png").string()), 1);
}

TEST(RenderView, ListsItsSamples) {
    yurn::test::TempDir dir;
    const auto listing = dir / "samples.txt";
    ASSERT_EQ(run("--list-samples > " + listing.string()), 0);
    const std::string names = yurn::test::read_file(listing);
    EXPECT_NE(names.find("showcase: "), std::string::npos);
    EXPECT_NE(names.find("controls: "), std::string::npos);
}

}  // namespace
