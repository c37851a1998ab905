// The entry of the client with the release key and the parent wait taken from the environment
// (YURN_TEST_UPDATE_KEY, YURN_TEST_PARENT_WAIT_MS). Only tests build and run it.

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/entry.hpp"

int main(int argc, char** argv) {
    yurn::EntryEnvironment environment;
    if (const char* key = std::getenv("YURN_TEST_UPDATE_KEY")) environment.update_key = key;
    if (const char* wait = std::getenv("YURN_TEST_PARENT_WAIT_MS"))
        environment.parent_wait = std::chrono::milliseconds(std::atoll(wait));
    return yurn::run_main(std::vector<std::string>(argv, argv + argc), environment);
}
