#include "theme/theme.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/fatal.hpp"
#include "util/output.hpp"

namespace yurn {
namespace {

// "Yurn Graphite Card": dark blue-grey. Whole-number channels are stored as n/255.
constexpr std::string_view kBuiltinDocument = R"json({
  "name": "Yurn Graphite Card",
  "colors": {
    "account.surface": [0.1411764705882353, 0.1803921568627451, 0.2, 1],
    "artwork.18242a": [0.09411764705882353, 0.1411764705882353, 0.16470588235294117, 1],
    "artwork.7298c6": [0.4470588235294118, 0.596078431372549, 0.7764705882352941, 1],
    "artwork.bdcbdc": [0.7411764705882353, 0.796078431372549, 0.8627450980392157, 1],
    "artwork.d4dfed": [0.8313725490196079, 0.8745098039215686, 0.9294117647058824, 1],
    "artwork.dce5f2": [0.8627450980392157, 0.8980392156862745, 0.9490196078431372, 1],
    "avatar.0": [0.29411764705882354, 0.43529411764705883, 0.5450980392156862, 1],
    "avatar.1": [0.3137254901960784, 0.44313725490196076, 0.5215686274509804, 1],
    "avatar.10": [0.38823529411764707, 0.4588235294117647, 0.5529411764705883, 1],
    "avatar.11": [0.3568627450980392, 0.4196078431372549, 0.49019607843137253, 1],
    "avatar.2": [0.42745098039215684, 0.3686274509803922, 0.5686274509803921, 1],
    "avatar.3": [0.42745098039215684, 0.45098039215686275, 0.5176470588235295, 1],
    "avatar.4": [0.3215686274509804, 0.39215686274509803, 0.592156862745098, 1],
    "avatar.5": [0.3568627450980392, 0.4588235294117647, 0.5372549019607843, 1],
    "avatar.6": [0.4588235294117647, 0.38823529411764707, 0.5450980392156862, 1],
    "avatar.7": [0.4666666666666667, 0.48627450980392156, 0.5490196078431373, 1],
    "avatar.8": [0.27058823529411763, 0.42745098039215684, 0.5686274509803921, 1],
    "avatar.9": [0.43529411764705883, 0.40784313725490196, 0.5215686274509804, 1],
    "bubble.base": [0.1411764705882353, 0.21568627450980393, 0.26666666666666666, 1],
    "button.disabled.bottom": [0.13333333333333333, 0.1607843137254902, 0.17647058823529413, 1],
    "button.disabled.top": [0.14901960784313725, 0.17647058823529413, 0.19215686274509805, 1],
    "button.hover.bottom": [0.20784313725490197, 0.27450980392156865, 0.30196078431372547, 1],
    "button.hover.top": [0.24313725490196078, 0.3137254901960784, 0.3411764705882353, 1],
    "button.pressed.bottom": [0.1803921568627451, 0.23921568627450981, 0.2627450980392157, 1],
    "button.pressed.top": [0.15294117647058825, 0.2, 0.2235294117647059, 1],
    "button.quiet.hover.alpha_0.35": [0.27058823529411763, 0.3411764705882353, 0.3764705882352941, 0.35],
    "button.rest.bottom": [0.17254901960784313, 0.22745098039215686, 0.2549019607843137, 1],
    "button.rest.top": [0.2, 0.25882352941176473, 0.28627450980392155, 1],
    "button.text": [0.8549019607843137, 0.9058823529411765, 0.9176470588235294, 1],
    "color.0_0_0": [0.0, 0.0, 0.0, 1],
    "context.surface": [0.15294117647058825, 0.18823529411764706, 0.20784313725490197, 1],
    "control.frame": [0.26666666666666666, 0.32941176470588235, 0.3568627450980392, 1],
    "divider.date.alpha_0.13": [0.3176470588235294, 0.403921568627451, 0.45098039215686275, 0.13],
    "divider.rail.alpha_0.4": [0.3411764705882353, 0.42745098039215684, 0.4666666666666667, 0.4],
    "divider.section.alpha_0.2": [0.45098039215686275, 0.5450980392156862, 0.592156862745098, 0.2],
    "form.error": [0.8941176470588236, 0.615686274509804, 0.6235294117647059, 1],
    "icon.blue": [0.5098039215686274, 0.6235294117647059, 0.7294117647058823, 1],
    "icon.body": [0.5725490196078431, 0.6235294117647059, 0.7450980392156863, 1],
    "icon.depth": [0.3764705882352941, 0.43137254901960786, 0.5686274509803921, 1],
    "icon.highlight": [0.7176470588235294, 0.7647058823529411, 0.8588235294117647, 1],
    "input.border": [0.29411764705882354, 0.3686274509803922, 0.4, 1],
    "input.focus": [0.592156862745098, 0.7254901960784313, 0.7607843137254902, 1],
    "input.selection": [0.26666666666666666, 0.34901960784313724, 0.39215686274509803, 1],
    "input.surface": [0.12156862745098039, 0.15294117647058825, 0.16862745098039217, 1],
    "legacy.accent": [0.39215686274509803, 0.592156862745098, 0.596078431372549, 1],
    "link.card.hover": [0.17254901960784313, 0.23529411764705882, 0.2784313725490196, 1],
    "link.card.pressed": [0.12549019607843137, 0.16862745098039217, 0.2, 1],
    "link.card.rest": [0.1411764705882353, 0.18823529411764706, 0.2235294117647059, 1],
    "link.ink": [0.7411764705882353, 0.8156862745098039, 0.9019607843137255, 1],
    "menu.selection": [0.23137254901960785, 0.2980392156862745, 0.32941176470588235, 1],
    "menu.surface": [0.15294117647058825, 0.18823529411764706, 0.20784313725490197, 1],
    "notice.error.surface": [0.1843137254901961, 0.1411764705882353, 0.13725490196078433, 1],
    "notice.error.text": [0.9098039215686274, 0.7176470588235294, 0.5490196078431373, 1],
    "notice.surface": [0.11764705882352941, 0.17647058823529413, 0.21568627450980393, 1],
    "overlay.veil": [0.02, 0.04, 0.07, 0.75],
    "picker.border": [0.2549019607843137, 0.3215686274509804, 0.34509803921568627, 1],
    "picker.hover": [0.1843137254901961, 0.24313725490196078, 0.27058823529411763, 1],
    "picker.menu": [0.11372549019607843, 0.14901960784313725, 0.16470588235294117, 1],
    "picker.surface": [0.12941176470588237, 0.16470588235294117, 0.1803921568627451, 1],
    "presence.active": [0.4549019607843137, 0.8235294117647058, 0.6196078431372549, 1],
    "presence.away": [0.9215686274509803, 0.6705882352941176, 0.33725490196078434, 1],
    "preset.ink": [0.6588235294117647, 0.7725490196078432, 0.8196078431372549, 0.9],
    "preset.selection": [0.5098039215686274, 0.6431372549019608, 0.7058823529411765, 1],
    "preset.selection.alpha_0.1": [0.5098039215686274, 0.6431372549019608, 0.7058823529411765, 0.1],
    "preset.surface": [0.16470588235294117, 0.20784313725490197, 0.23529411764705882, 1],
    "screen.canvas": [0.0392156862745098, 0.058823529411764705, 0.0784313725490196, 1],
    "screen.overlay.alpha_0.92": [0.058823529411764705, 0.09803921568627451, 0.12941176470588237, 0.92],
    "scrollbar.thumb": [0.42745098039215684, 0.5607843137254902, 0.6274509803921569, 1],
    "settings.selected": [0.1843137254901961, 0.22745098039215686, 0.25098039215686274, 1],
    "status.error": [0.8901960784313725, 0.4627450980392157, 0.4666666666666667, 1],
    "status.success": [0.5176470588235295, 0.8196078431372549, 0.6901960784313725, 1],
    "surface.bar": [0.11372549019607843, 0.13725490196078433, 0.15294117647058825, 1],
    "surface.deep": [0.13725490196078433, 0.16470588235294117, 0.1843137254901961, 1],
    "surface.rail": [0.12156862745098039, 0.1411764705882353, 0.15294117647058825, 1],
    "text.ink": [0.86, 0.9, 0.94, 1],
    "text.muted": [0.615686274509804, 0.6823529411764706, 0.7058823529411765, 1],
    "text.white": [1.0, 1.0, 1.0, 1],
    "tooltip.surface": [0.16862745098039217, 0.21176470588235294, 0.23529411764705882, 1],
    "voice.glass.border.alpha_0.13": [0.49411764705882355, 0.5803921568627451, 0.6196078431372549, 0.16],
    "voice.glass.bottom.alpha_0.48": [0.11372549019607843, 0.13333333333333333, 0.14901960784313725, 0.98],
    "voice.glass.top.alpha_0.4": [0.13333333333333333, 0.15294117647058825, 0.16862745098039217, 0.98],
    "voice.glow.alpha_0.2": [0.47843137254901963, 0.7019607843137254, 0.9372549019607843, 0.2],
    "voice.person.border.alpha_0.07": [0.6666666666666666, 0.7529411764705882, 0.7843137254901961, 0.06],
    "voice.person.surface.alpha_0.045": [0.5882352941176471, 0.6823529411764706, 0.7215686274509804, 0.035],
    "voice.slider.fill": [0.6196078431372549, 0.6745098039215687, 0.8156862745098039, 1],
    "voice.slider.handle": [0.7176470588235294, 0.7686274509803922, 0.8823529411764706, 1],
    "voice.slider.rail": [0.21568627450980393, 0.2627450980392157, 0.2901960784313726, 1],
    "voice.speaking": [0.5725490196078431, 0.7764705882352941, 0.9686274509803922, 1],
    "voice.toggle.hover": [0.20392156862745098, 0.2549019607843137, 0.2823529411764706, 1],
    "voice.toggle.off": [0.17254901960784313, 0.20784313725490197, 0.22745098039215686, 1],
    "voice.toggle.pressed": [0.17254901960784313, 0.2196078431372549, 0.24705882352941178, 1],
    "voice.toolbar.edge": [0.29411764705882354, 0.3568627450980392, 0.3843137254901961, 1],
    "voice.toolbar.hover": [0.17647058823529413, 0.22745098039215686, 0.25098039215686274, 1],
    "voice.toolbar.icon": [0.803921568627451, 0.8588235294117647, 0.8901960784313725, 1],
    "voice.toolbar.icon.disabled": [0.5686274509803921, 0.6470588235294118, 0.6980392156862745, 1],
    "voice.toolbar.icon.hover": [0.9019607843137255, 0.9411764705882353, 0.9647058823529412, 1],
    "voice.toolbar.surface": [0.18823529411764706, 0.23137254901960785, 0.25098039215686274, 1],
    "warning.edge": [0.8431372549019608, 0.7176470588235294, 0.49019607843137253, 1],
    "warning.fill": [0.788235294117647, 0.6509803921568628, 0.4196078431372549, 1],
    "warning.ink": [0.9294117647058824, 0.8, 0.5686274509803921, 1],
    "widget.background": [0.12156862745098039, 0.1411764705882353, 0.15294117647058825, 1],
    "widget.danger": [0.7647058823529411, 0.25882352941176473, 0.24705882352941178, 1],
    "widget.primary": [0.4823529411764706, 0.6313725490196078, 0.6980392156862745, 1],
    "widget.success": [0.07058823529411765, 0.4, 0.30980392156862746, 1],
    "widget.text": [0.9, 0.9, 0.9, 1],
    "widget.warning": [1.0, 0.7568627450980392, 0.3058823529411765, 1],
    "workspace.artwork": [1.0, 1.0, 1.0, 0.45],
    "workspace.edge": [0.24313725490196078, 0.30196078431372547, 0.32941176470588235, 1],
    "workspace.gradient.end": [0.1607843137254902, 0.19215686274509805, 0.21176470588235294, 1],
    "yurn.0": [0.3215686274509804, 0.43529411764705883, 0.5254901960784314, 1],
    "yurn.1": [0.3333333333333333, 0.4196078431372549, 0.4588235294117647, 1],
    "yurn.2": [0.49411764705882355, 0.44313725490196076, 0.403921568627451, 1],
    "yurn.3": [0.4627450980392157, 0.403921568627451, 0.5137254901960784, 1]
  },
  "svg": {
    "#18242a": "artwork.18242a",
    "#606e91": "icon.depth",
    "#7298c6": "artwork.7298c6",
    "#829fba": "icon.blue",
    "#929fbe": "icon.body",
    "#b7c3db": "icon.highlight",
    "#bdcbdc": "artwork.bdcbdc",
    "#c9a66b": "warning.fill",
    "#d4dfed": "artwork.d4dfed",
    "#d7b77d": "warning.edge",
    "#dce5f2": "artwork.dce5f2",
    "#edcc91": "warning.ink"
  }
}
)json";

constexpr std::string_view kErrorPrefix = "Yurn theme: ";
constexpr std::string_view kErrorSuffix = "; using the saved default palette.";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_svg_colour_key(std::string_view key) {
    if (key.size() != 7 || key[0] != '#') return false;
    for (std::size_t i = 1; i < key.size(); ++i) {
        if (!is_hex_digit(key[i])) return false;
    }
    return true;
}

ui::Color to_colour(const ThemeChannels& c) { return {c[0], c[1], c[2], c[3]}; }

std::uint8_t channel_byte(float channel) {
    // Float arithmetic on purpose: 0.5 gives 127.5 and rounds away from zero to 128.
    const float scaled = std::round(channel * 255.0F);
    if (!(scaled > 0.0F)) return 0;
    if (scaled >= 255.0F) return 255;
    return static_cast<std::uint8_t>(scaled);
}

std::string recolour_value(const ThemeChannels& channels) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "#";
    for (const float channel : channels) {
        const std::uint8_t byte = channel_byte(channel);
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

const ThemeChannels& derived_channels(const ThemeFile& document, const std::string& token) {
    const auto found = document.colors.find(token);
    if (found == document.colors.end()) fatal("Embedded theme token missing");
    return found->second;
}

// The file's changes over the built-in document, or the message that refuses the file.
Result<ThemeFile> merge_file(const ThemeFile& builtin, const ThemeFileSource& file) {
    switch (file.state) {
        case ThemeFileSource::State::Unset: return builtin;
        case ThemeFileSource::State::OpenFailed: return fail("could not open theme file");
        case ThemeFileSource::State::ReadFailed: return fail("could not read theme file");
        case ThemeFileSource::State::Read: break;
    }
    if (file.bytes.size() > kMaxThemeFileBytes) return fail("theme file exceeds 64 KiB");
    auto read = read_theme_file(file.bytes);
    if (!read) return fail("invalid theme JSON");
    const ThemeFile& changes = *read;
    for (const auto& [token, channels] : changes.colors) {
        if (!builtin.colors.contains(token)) return fail("unknown theme colour or SVG mapping");
    }
    for (const auto& [key, token] : changes.svg) {
        if (!builtin.svg.contains(key)) return fail("unknown theme colour or SVG mapping");
    }
    ThemeFile merged = builtin;
    for (const auto& [token, channels] : changes.colors) merged.colors[token] = channels;
    for (const auto& [key, token] : changes.svg) merged.svg[key] = token;
    if (!changes.name.empty()) merged.name = changes.name;
    if (auto message = validate_theme(merged)) return fail(std::move(*message));
    return merged;
}

Theme derive_theme(const ThemeFile& document) {
    Theme theme;
    for (std::size_t i = 0; i < kAvatarPaletteSize; ++i) {
        theme.avatar_palette[i] = to_colour(derived_channels(document, "avatar." + std::to_string(i)));
    }
    for (std::size_t i = 0; i < kYurnPaletteSize; ++i) {
        theme.yurn_palette[i] = to_colour(derived_channels(document, "yurn." + std::to_string(i)));
    }
    theme.toolkit_theme.name = document.name;
    ui::Palette& palette = theme.toolkit_theme.palette;
    palette.background = to_colour(derived_channels(document, "widget.background"));
    palette.text = to_colour(derived_channels(document, "widget.text"));
    palette.primary = to_colour(derived_channels(document, "widget.primary"));
    palette.success = to_colour(derived_channels(document, "widget.success"));
    palette.warning = to_colour(derived_channels(document, "widget.warning"));
    palette.danger = to_colour(derived_channels(document, "widget.danger"));

    for (const auto& [key, token] : document.svg) {
        std::string lowered = key;
        for (char& c : lowered) c = lower_ascii(c);
        theme.svg_recolour.insert_or_assign(std::move(lowered), recolour_value(derived_channels(document, token)));
    }
    for (const auto& [token, channels] : document.colors) {
        theme.colour_map.emplace_hint(theme.colour_map.end(), token, to_colour(channels));
    }
    return theme;
}

void write_stderr_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    write_stderr(text);
}

}  // namespace

std::string_view builtin_theme_document() { return kBuiltinDocument; }

std::optional<std::string> validate_theme(const ThemeFile& document) {
    for (const auto& [token, channels] : document.colors) {
        for (const float channel : channels) {
            if (!std::isfinite(channel) || channel < 0.0F || channel > 1.0F) {
                return "colour channels must be between zero and one";
            }
        }
    }
    for (const auto& [key, token] : document.svg) {
        if (!is_svg_colour_key(key) || !document.colors.contains(token)) return "invalid SVG colour mapping";
    }
    return std::nullopt;
}

ThemeFileSource read_theme_file_source(const char* path) {
    if (path == nullptr) return ThemeFileSource::unset();
    ThemeFileSource source;
    std::FILE* file = *path == '\0' ? nullptr : std::fopen(path, "rb");
    if (file == nullptr) {
        source.state = ThemeFileSource::State::OpenFailed;
        return source;
    }
    // One byte past the limit tells a file that is too long from one that is exactly full.
    source.bytes.resize(kMaxThemeFileBytes + 1);
    const std::size_t count = std::fread(source.bytes.data(), 1, source.bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        source.state = ThemeFileSource::State::ReadFailed;
        source.bytes.clear();
        return source;
    }
    source.bytes.resize(count);
    source.state = ThemeFileSource::State::Read;
    return source;
}

ThemeFileSource theme_file_source_from_environment() { return read_theme_file_source(std::getenv("YURN_THEME_FILE")); }

Theme load_theme(const ThemeFileSource& file, const ThemeErrorWriter& write_error) {
    auto builtin = read_theme_file(kBuiltinDocument);
    if (!builtin) fatal("Embedded Yurn theme must be valid: " + builtin.error().describe());
    if (auto message = validate_theme(*builtin)) fatal("Embedded Yurn theme must use valid colours: " + *message);

    auto chosen = merge_file(*builtin, file);
    if (!chosen) {
        std::string line(kErrorPrefix);
        line += chosen.error();
        line += kErrorSuffix;
        if (write_error) write_error(line);
        return derive_theme(*builtin);
    }
    return derive_theme(*chosen);
}

const Theme& active_theme() {
    // A function-local static is the once-only initialiser: a caller arriving while another thread
    // builds it waits, and later reads take no lock.
    static const Theme theme = load_theme(theme_file_source_from_environment(), write_stderr_line);
    return theme;
}

ui::Color theme_colour(const Theme& theme, ColourToken token) {
    const auto found = theme.colour_map.find(token);
    if (found == theme.colour_map.end()) fatal("Unknown Yurn colour token");
    return found->second;
}

ui::Color theme_colour(ColourToken token) { return theme_colour(active_theme(), token); }

void install_toolkit_theme() { ui::set_theme(active_theme().toolkit_theme); }

}  // namespace yurn
