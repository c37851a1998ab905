#include "platform/browser.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace yurn {

namespace {

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// xdg-open normally hands the page to a running browser and exits at once; when it has to start a
// browser in the foreground it does not exit until that browser closes.
constexpr auto kOpenerVerdictWait = std::chrono::seconds(3);

}  // namespace

bool is_web_url(std::string_view url) {
    std::size_t scheme_length = 0;
    if (starts_with_ascii_nocase(url, "https://"))
        scheme_length = 8;
    else if (starts_with_ascii_nocase(url, "http://"))
        scheme_length = 7;
    else
        return false;
    if (url.size() == scheme_length) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

Status open_in_browser(std::string_view url) { return open_in_browser_waiting(url, kOpenerVerdictWait); }

Status open_in_browser_waiting(std::string_view url, std::chrono::milliseconds verdict_wait) {
    if (!is_web_url(url)) return fail("Only web pages can be opened in the browser.");

    auto started = spawn_child("xdg-open", {std::string(url)});
    if (!started) return fail("Could not start the browser opener.");
    const auto pid = static_cast<pid_t>(*started);

    const auto give_up = std::chrono::steady_clock::now() + verdict_wait;
    while (std::chrono::steady_clock::now() < give_up) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            return fail("The browser opener reported a failure.");
        }
        if (done < 0 && errno != EINTR) return fail("The browser opener was lost.");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running: a browser in the foreground. Reap it whenever it ends.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace yurn
