// A stand-in for an application that plays sound, for the application-audio tests:
//
//   sound_app <frequency> <sink> [<child frequency>]
//
// plays a sine of the frequency (amplitude 0.3, 48 kHz mono) into the sink until it is killed.
// With a child frequency, each SIGUSR1 starts a child process that plays that frequency into the
// same sink; children die with their parent.

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t fork_wanted = 0;

void on_usr1(int) { fork_wanted = 1; }

void start_child(const char* frequency, const char* sink) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(frequency), const_cast<char*>(sink), nullptr};
    execv(self, argv);
    _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sound_app <frequency> <sink> [<child frequency>]\n");
        return 2;
    }
    const double frequency = std::atof(argv[1]);
    const char* child_frequency = argc > 3 ? argv[3] : nullptr;
    struct sigaction action {};
    action.sa_handler = on_usr1;
    sigaction(SIGUSR1, &action, nullptr);

    const pa_sample_spec format{PA_SAMPLE_S16NE, 48000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = 48000 * 2 / 25;  // 40 ms
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* out = pa_simple_new(nullptr, "sound_app", PA_STREAM_PLAYBACK, argv[2], "tone", &format, nullptr,
                                   &attr, &error);
    if (!out) {
        std::fprintf(stderr, "sound_app: %s\n", pa_strerror(error));
        return 1;
    }
    std::vector<std::int16_t> block(480);
    double phase = 0;
    const double step = 2 * M_PI * frequency / 48000;
    for (;;) {
        if (fork_wanted && child_frequency) {
            fork_wanted = 0;
            start_child(child_frequency, argv[2]);
        }
        for (auto& sample : block) {
            sample = static_cast<std::int16_t>(std::lround(0.3 * 32767 * std::sin(phase)));
            phase = std::fmod(phase + step, 2 * M_PI);
        }
        if (pa_simple_write(out, block.data(), block.size() * sizeof(std::int16_t), &error) < 0) {
            std::fprintf(stderr, "sound_app: %s\n", pa_strerror(error));
            return 1;
        }
    }
}
