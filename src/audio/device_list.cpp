#include "audio/device_list.hpp"

namespace yurn {
namespace {

// No audio host is linked into this build yet; every query reports that plainly.
class UnavailableAudioHost final : public AudioDeviceQueries {
public:
    Result<std::vector<Choice>> list_audio_devices(bool) override { return fail(kText); }
    Result<std::string> resolve_setup_device_name(const std::string&, bool) override { return fail(kText); }
    Status run_output_smoke_test() override { return fail(kText); }

private:
    static constexpr const char* kText = "No audio host is available";
};

}  // namespace

AudioDeviceQueries& system_audio_devices() {
    static UnavailableAudioHost host;
    return host;
}

}  // namespace yurn
