#include "shell/update_helper.hpp"

#include <chrono>
#include <string>

#include "platform/process.hpp"
#include "updater/update_ticket.hpp"
#include "util/atomic_file.hpp"
#include "util/output.hpp"

namespace yurn {
namespace {

Status install(const std::filesystem::path& ticket_path, std::string_view update_key,
               std::chrono::milliseconds parent_wait) {
    auto loaded = load_update_ticket(ticket_path, update_key);
    if (!loaded) return fail(loaded.error());
    const Ticket& ticket = loaded->ticket;

    switch (wait_for_process(ticket.parent, parent_wait)) {
        case ProcessWait::Exited:
        // The old client may have exited before we looked: nothing is left to wait for.
        case ProcessWait::NoSuchProcess: break;
        case ProcessWait::Failed: return fail("Could not wait for the running Yurn process");
        case ProcessWait::TimedOut: return fail("Yurn is still running; update cancelled");
    }

    if (auto verified = verify_update_package(ticket.payload, loaded->release); !verified)
        return fail(verified.error());

    const std::string target = "/D=" + ticket.executable.parent_path().string();
    auto setup = run_and_wait(ticket.payload, {"/S", target});
    if (!setup) return fail("Could not run Yurn setup");
    if (*setup != 0) return fail("Yurn setup failed; existing settings are preserved");

    if (!spawn_detached(ticket.executable, {})) return fail("Updated Yurn could not restart");
    return {};
}

}  // namespace

int run_update_helper(const std::filesystem::path& ticket_path, std::string_view update_key,
                      std::chrono::milliseconds parent_wait) {
    auto installed = install(ticket_path, update_key, parent_wait);
    if (installed) return 0;

    const std::string& text = installed.error();
    write_stderr("Yurn update failed: " + text + "\n");

    // The update cache folder, two levels above a ticket in its staging folder, keeps the failure
    // for the next start of the client.
    const auto cache = ticket_path.parent_path().parent_path();
    std::error_code ec;
    if (!cache.empty() && std::filesystem::is_directory(cache, ec))
        (void)write_file_atomically(cache / "last-error.txt", text);

    // Bring the installed client back when the ticket still names it.
    if (auto again = load_update_ticket(ticket_path, update_key))
        (void)spawn_detached(again->ticket.executable, {});
    return 1;
}

}  // namespace yurn
