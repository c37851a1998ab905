#include "records/settings_records.hpp"

namespace yurn {

const json::RecordSchema& json_record(const Preset*) {
    static const json::RecordSchema schema{"Preset", {
        json::optional<&Preset::input_id>("input_id"),
        json::optional<&Preset::output_id>("output_id"),
        json::required<&Preset::name>("name"),
        json::required<&Preset::mic>("mic"),
        json::required<&Preset::output>("output"),
        json::required<&Preset::icon>("icon"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const AudioProfile*) {
    static const json::RecordSchema schema{"AudioProfile", {
        json::required<&AudioProfile::presets>("presets"),
        json::required<&AudioProfile::selected>("selected"),
        json::required<&AudioProfile::os_default>("os_default"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Chat*) {
    static const json::RecordSchema schema{"Chat", {
        json::required<&Chat::who>("who"),
        json::required<&Chat::body>("body"),
        json::required<&Chat::stamp>("stamp"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Saved*) {
    static const json::RecordSchema schema{"Saved", {
        json::defaulted<&Saved::last_yurns>("last_yurns"),
        json::defaulted<&Saved::os_default>("os_default"),
        json::required<&Saved::presets>("presets"),
        json::required<&Saved::selected>("selected"),
        json::required<&Saved::chats>("chats"),
        json::defaulted<&Saved::audio_profiles>("audio_profiles"),
        json::optional<&Saved::audio_owner>("audio_owner"),
        json::defaulted<&Saved::legacy_audio_claimed>("legacy_audio_claimed"),
    }};
    return schema;
}

bool is_sample_preset(const Preset& preset) {
    struct Sample {
        const char* name;
        const char* mic;
        const char* output;
        std::uint64_t icon;
    };
    static constexpr Sample samples[] = {
        {"Desk", "Table microphone", "Headphones", 0},
        {"Bluetooth headset", "Bluetooth microphone", "Bluetooth headphones", 1},
        {"Speakers", "Table microphone", "Desk speakers", 2},
    };
    if (preset.input_id || preset.output_id) return false;
    for (const Sample& s : samples)
        if (preset.name == s.name && preset.mic == s.mic && preset.output == s.output && preset.icon == s.icon) return true;
    return false;
}

}  // namespace yurn
