// A child for the process tests: notes which descriptors it was started with (before opening any
// of its own), and its arguments, in files of the folder $PROBE_OUT; then exits with $PROBE_EXIT.
// Each file is written beside its place and renamed into it, so a waiting test sees it whole.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void put(const std::string& folder, const char* name, const std::string& text) {
    const std::string path = folder + "/" + name;
    const std::string temp = path + ".tmp";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    std::rename(temp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string open;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) open += std::to_string(fd) + "\n";
    const char* folder = std::getenv("PROBE_OUT");
    if (!folder) return 99;
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + '\0';
    put(folder, "args", args);
    put(folder, "fds", open);
    const char* code = std::getenv("PROBE_EXIT");
    return code ? std::atoi(code) : 0;
}
