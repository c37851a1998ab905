#pragma once
// The update helper course of the program: wait for the old client, install, restart.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace yurn {

// How long the helper waits for the old client to exit.
inline constexpr std::chrono::milliseconds kParentWait{120'000};

// Runs the helper for the ticket and returns the process exit status (0 installed, 1 failed).
int run_update_helper(const std::filesystem::path& ticket_path, std::string_view update_key,
                      std::chrono::milliseconds parent_wait = kParentWait);

}  // namespace yurn
