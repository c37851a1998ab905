// One offscreen event loop object for the whole test program, with the Noto Sans faces loaded, so
// that text measuring and painting behave as in the program.

#include <gtest/gtest.h>

#include <memory>

#include "toolkit/testing.hpp"

namespace {

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        app_ = std::make_unique<yurn::ui::testing::OffscreenApp>();
        auto fonts = yurn::ui::testing::OffscreenApp::load_noto_sans();
        ASSERT_TRUE(fonts.ok()) << fonts.error();
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<yurn::ui::testing::OffscreenApp> app_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
