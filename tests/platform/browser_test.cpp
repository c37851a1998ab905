// The browser opener against a stub xdg-open placed first on PATH (the descriptor probe under that
// name), which records its arguments and descriptors.

#include "platform/browser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough that the stub's verdict always arrives; it exits at once.
constexpr auto kVerdictWait = std::chrono::milliseconds(120'000);

class BrowserOpenerTest : public testing::Test {
protected:
    BrowserOpenerTest() {
        fs::create_symlink(YURN_DESCRIPTOR_PROBE, dir / "xdg-open");
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", (dir.path().string() + ":" + saved_path_).c_str(), 1);
        setenv("PROBE_OUT", dir.path().c_str(), 1);
    }
    ~BrowserOpenerTest() override {
        setenv("PATH", saved_path_.c_str(), 1);
        unsetenv("PROBE_OUT");
        unsetenv("PROBE_EXIT");
    }

    std::string recorded(const char* name) const { return fs::exists(dir / name) ? test::read_file(dir / name) : "(none)"; }

    test::TempDir dir;
    std::string saved_path_;
};

TEST_F(BrowserOpenerTest, TheUrlArrivesAsOneArgumentByteForByte) {
    const std::vector<std::string> urls{
        "https://example.com/a?b=1&c=2;d=$(touch${IFS}/tmp/yurn-opened)&e='x'",
        "http://example.com/`id`|cat>/tmp/yurn-x\"q\"\\%00",
    };
    for (const std::string& url : urls) {
        const Status opened = open_in_browser_waiting(url, kVerdictWait);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(recorded("args"), url + '\0');
        std::istringstream listing(recorded("fds"));
        for (std::string fd; listing >> fd;) EXPECT_LE(std::stoi(fd), 2) << "the opener holds descriptor " << fd;
    }
    EXPECT_FALSE(fs::exists("/tmp/yurn-opened"));
}

TEST_F(BrowserOpenerTest, ANonZeroExitIsAFailureAndOnlyWebUrlsStartIt) {
    setenv("PROBE_EXIT", "3", 1);
    const Status failed = open_in_browser_waiting("https://example.com/", kVerdictWait);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "The browser opener reported a failure.");
    EXPECT_EQ(recorded("args"), std::string("https://example.com/") + '\0');

    fs::remove(dir / "args");
    for (const char* refused : {"file:///etc/passwd", "--help", "https://", "https://a b"}) {
        const Status not_web = open_in_browser_waiting(refused, kVerdictWait);
        ASSERT_FALSE(not_web.ok()) << refused;
        EXPECT_EQ(not_web.error(), "Only web pages can be opened in the browser.");
    }
    EXPECT_FALSE(fs::exists(dir / "args"));
}

}  // namespace
}  // namespace yurn
