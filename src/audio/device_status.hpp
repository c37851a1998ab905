#pragma once
// The process-wide audio device status line, and the count of device preparations under way that
// keeps it busy.

#include <string>

namespace yurn {

struct AudioDeviceStatus {
    bool preparing = false;
    std::string text;

    bool operator==(const AudioDeviceStatus&) const = default;
};

inline constexpr const char* kPreparingDevicesText = "Preparing audio devices…";
inline constexpr const char* kDevicesReadyText = "Audio devices ready";

void set_audio_device_status(bool preparing, const std::string& text);
// A copy; while a preparation is pending and the stored flag is clear, (true, "Preparing audio
// devices…") instead.
AudioDeviceStatus audio_device_status();

// Pending count + 1, then the status busy.
void begin_device_preparation();
// Pending count - 1; the last one to end sets "Audio devices ready" when the status is busy.
void end_device_preparation();

// One preparation, ended when the guard goes, on every path.
class DevicePreparation {
public:
    DevicePreparation() { begin_device_preparation(); }
    DevicePreparation(const DevicePreparation&) = delete;
    DevicePreparation& operator=(const DevicePreparation&) = delete;
    ~DevicePreparation() { end_device_preparation(); }
};

}  // namespace yurn
