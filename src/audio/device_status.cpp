#include "audio/device_status.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace yurn {
namespace {

struct StatusRecord {
    std::mutex mutex;
    AudioDeviceStatus status;
};

StatusRecord& record() {
    static StatusRecord* shared = new StatusRecord;  // outlives detached threads at exit
    return *shared;
}

std::atomic<std::uint64_t> pending_preparations{0};

}  // namespace

void set_audio_device_status(bool preparing, const std::string& text) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    r.status.preparing = preparing;
    r.status.text = text;
}

AudioDeviceStatus audio_device_status() {
    AudioDeviceStatus copy;
    {
        auto& r = record();
        std::lock_guard lock(r.mutex);
        copy = r.status;
    }
    if (pending_preparations.load() != 0 && !copy.preparing) return {true, kPreparingDevicesText};
    return copy;
}

void begin_device_preparation() {
    pending_preparations.fetch_add(1);
    set_audio_device_status(true, kPreparingDevicesText);
}

void end_device_preparation() {
    if (pending_preparations.fetch_sub(1) != 1) return;
    bool busy;
    {
        auto& r = record();
        std::lock_guard lock(r.mutex);
        busy = r.status.preparing;
    }
    if (busy) set_audio_device_status(false, kDevicesReadyText);
}

}  // namespace yurn
