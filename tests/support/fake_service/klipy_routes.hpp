#pragma once
// A fake GIF and meme provider shaped like KLIPY's API, on a fake service whose certificate names
// the provider's API and media hosts (reached through connect-to entries): trending, search,
// recent and items-by-slug pages for GIFs and memes, and a small animated GIF for every item's
// preview and media address. Every route is a script of the service, so a test can replace one.

#include <cstddef>
#include <string>
#include <vector>

#include "support/fake_service/fake_service.hpp"

namespace yurn::test {

inline constexpr const char* fake_klipy_api_host = "api.klipy.com";
inline constexpr const char* fake_klipy_media_host = "static.klipy.com";

struct FakeKlipyOptions {
    std::string app_key = "test-klipy-key";
    std::size_t items_per_kind = 60;
    int preview_frames = 6;
};

// Server names for a fake service that plays the provider.
std::vector<std::string> fake_klipy_server_names();

// Items are "gif-<i>" and "meme-<i>" (i from 1), titled "<word> <i>" with the words cat, dog,
// party, wave, yes and no in turn; a search keeps the items whose title holds the text (ASCII
// case ignored); recent items are the first five of the kind, for any customer; an unknown app key
// gets 401.
void serve_fake_klipy(FakeService& service, FakeKlipyOptions options = {});

// The animated GIF of `frames` frames of w x h pixels: a bar in colour `hue` that moves across.
std::string fake_animated_gif(int w, int h, int frames, int hue);

// The media path of an item's file, "/fake/<gifs|memes>/<slug>-<size>.gif".
std::string fake_klipy_file_path(const std::string& slug, const char* size);

}  // namespace yurn::test
