// The client's side of an update in a process of its own, for the end-to-end update test: checks
// the release document, downloads and stages the offered release, hands off to the update helper
// and exits, as the client does after a hand-off. Everything comes from the environment:
// YURN_TEST_RELEASE_URL, YURN_TEST_UPDATE_KEY, YURN_TEST_CA_FILE, YURN_TEST_DATA (the data
// folder), YURN_TEST_CLIENT (the installed client the helper restarts) and YURN_TEST_HELPER (a
// program with the update helper mode). Prints what it did on standard output.

#include <cstdlib>
#include <string>

#include "updater/update_worker.hpp"
#include "util/output.hpp"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main() {
    yurn::UpdaterConfig config;
    config.release_url = env("YURN_TEST_RELEASE_URL");
    config.public_key = env("YURN_TEST_UPDATE_KEY");
    config.running_version = "0.1.52";
    config.http.trusted_ca_file = env("YURN_TEST_CA_FILE");
    config.client_executable = env("YURN_TEST_CLIENT");
    config.helper_source = env("YURN_TEST_HELPER");

    auto checked = yurn::check_for_update(config);
    if (!checked) {
        yurn::write_stdout("check failed: " + checked.error() + "\n");
        return 1;
    }
    if (!*checked) {
        yurn::write_stdout("no update\n");
        return 0;
    }
    auto staged = yurn::download_update(config, **checked, env("YURN_TEST_DATA"));
    if (!staged) {
        yurn::write_stdout("download failed: " + staged.error() + "\n");
        return 1;
    }
    auto handed = yurn::hand_off_update(config, staged->ticket_path, staged->flag);
    if (!handed) {
        yurn::write_stdout("hand-off failed: " + handed.error() + "\n");
        return 1;
    }
    yurn::write_stdout("handed off " + (*checked)->version + "\n");
    return 0;
}
