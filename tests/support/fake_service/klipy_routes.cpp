#include "support/fake_service/klipy_routes.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "support/fake_service/fake_http.hpp"

namespace yurn::test {
namespace {

constexpr std::array<const char*, 6> title_words = {"cat", "dog", "party", "wave", "yes", "no"};

void put16(std::string& out, int value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

struct Kind {
    const char* segment;  // of the API path
    const char* folder;   // of the media path
    const char* prefix;   // of the slugs
};
constexpr std::array<Kind, 2> kinds = {Kind{"gifs", "gifs", "gif-"}, Kind{"static-memes", "memes", "meme-"}};

std::string title_of(std::size_t i) { return std::string(title_words[(i - 1) % title_words.size()]) + " " + std::to_string(i); }

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

nlohmann::ordered_json file_entry(const std::string& slug, const char* size) {
    return {{"gif", {{"url", std::string("https://") + fake_klipy_media_host + fake_klipy_file_path(slug, size)}}}};
}

nlohmann::ordered_json item_json(const Kind& kind, std::size_t i) {
    const std::string slug = kind.prefix + std::to_string(i);
    return {{"id", i},
            {"slug", slug},
            {"title", title_of(i)},
            {"type", kind.segment == std::string("gifs") ? "gif" : "meme"},
            {"file", {{"md", file_entry(slug, "md")}, {"sm", file_entry(slug, "sm")}}}};
}

FakeReply page_reply(const Kind& kind, const std::vector<std::size_t>& matches, const RecordedRequest& request) {
    const std::size_t page = std::max<std::size_t>(1, std::stoul(detail::query_value(request.target, "page").value_or("1")));
    const std::size_t per_page =
        std::clamp<std::size_t>(std::stoul(detail::query_value(request.target, "per_page").value_or("24")), 1, 50);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (std::size_t n = (page - 1) * per_page; n < matches.size() && n < page * per_page; ++n) {
        items.push_back(item_json(kind, matches[n]));
    }
    const bool has_next = page * per_page < matches.size();
    return detail::json_reply(
        200, nlohmann::ordered_json{{"result", true},
                                    {"data", {{"data", items}, {"current_page", page}, {"per_page", per_page}, {"has_next", has_next}}}});
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> fake_klipy_server_names() {
    return {std::string("DNS:") + fake_klipy_api_host, std::string("DNS:") + fake_klipy_media_host, "IP:127.0.0.1"};
}

std::string fake_klipy_file_path(const std::string& slug, const char* size) {
    const bool meme = slug.starts_with("meme-");
    return std::string("/fake/") + (meme ? "memes/" : "gifs/") + slug + "-" + size + ".gif";
}

std::string fake_animated_gif(int w, int h, int frames, int hue) {
    // 128 colours, so every LZW code is 8 bits wide and a clear code before each run of 125
    // literals keeps it so: the simplest stream every decoder reads.
    std::string out = "GIF89a";
    put16(out, w);
    put16(out, h);
    out += static_cast<char>(0xf6);  // global table of 128 colours
    out += '\0';
    out += '\0';
    for (int i = 0; i < 128; ++i) {
        const int r = (i * 2 + hue * 53) % 256, g = (255 - i * 2 + hue * 17) % 256, b = (i * 5 + hue * 101) % 256;
        out += static_cast<char>(i == 0 ? 24 : r);
        out += static_cast<char>(i == 0 ? 26 : g);
        out += static_cast<char>(i == 0 ? 33 : b);
    }
    out += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int f = 0; f < frames; ++f) {
        out += std::string("\x21\xf9\x04\x00\x08\x00\x00\x00", 8);  // 80 ms
        out += ',';
        put16(out, 0);
        put16(out, 0);
        put16(out, w);
        put16(out, h);
        out += '\0';
        out += static_cast<char>(7);  // minimum code size
        std::string codes;
        const int bar = frames > 0 ? (w * f) / frames : 0;
        int run = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (run == 0) codes += static_cast<char>(0x80);  // clear
                const bool in_bar = x >= bar && x < bar + std::max(1, w / 4);
                codes += static_cast<char>(in_bar ? 1 + (y * 126) / std::max(1, h) : 0);
                run = (run + 1) % 125;
            }
        }
        codes += static_cast<char>(0x81);  // end of information
        for (std::size_t at = 0; at < codes.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
            out += static_cast<char>(n);
            out.append(codes, at, n);
        }
        out += '\0';
    }
    out += ';';
    return out;
}

void serve_fake_klipy(FakeService& service, FakeKlipyOptions options) {
    const std::string base = "/api/v1/" + options.app_key + "/";
    const std::size_t count = options.items_per_kind;
    for (const Kind& kind : kinds) {
        const std::string root = base + kind.segment + "/";
        service.on("GET", root + "trending").handle([kind, count](const RecordedRequest& request) {
            std::vector<std::size_t> all(count);
            for (std::size_t i = 0; i < count; ++i) all[i] = i + 1;
            return page_reply(kind, all, request);
        });
        service.on("GET", root + "search").handle([kind, count](const RecordedRequest& request) {
            const std::string q = detail::query_value(request.target, "q").value_or("");
            std::vector<std::size_t> matches;
            for (std::size_t i = 1; i <= count; ++i) {
                if (contains_ignoring_case(title_of(i), q)) matches.push_back(i);
            }
            return page_reply(kind, matches, request);
        });
        const std::string recent_root = root + "recent/";
        service.on_prefix("GET", recent_root).handle([kind, count, recent_root](const RecordedRequest& request) {
            const std::string_view customer = std::string_view(request.path).substr(recent_root.size());
            if (customer.empty() || customer.find('/') != std::string_view::npos)
                return detail::json_reply(404, nlohmann::ordered_json{{"result", false}});
            std::vector<std::size_t> recent;
            for (std::size_t i = 1; i <= std::min<std::size_t>(5, count); ++i) recent.push_back(i);
            return page_reply(kind, recent, request);
        });
        service.on("GET", root + "items").handle([kind, count](const RecordedRequest& request) {
            std::vector<std::size_t> named;
            std::string slugs = detail::query_value(request.target, "slugs").value_or("");
            std::size_t start = 0;
            while (start <= slugs.size()) {
                const std::size_t comma = std::min(slugs.find(',', start), slugs.size());
                const std::string slug = slugs.substr(start, comma - start);
                const std::string number = slug.starts_with(kind.prefix) ? slug.substr(std::string(kind.prefix).size()) : "";
                if (all_digits(number) && number.size() < 6 && std::stoul(number) >= 1 && std::stoul(number) <= count) {
                    named.push_back(std::stoul(number));
                }
                start = comma + 1;
            }
            return page_reply(kind, named, request);
        });
        for (std::size_t i = 1; i <= count; ++i) {
            const std::string slug = kind.prefix + std::to_string(i);
            const int frames = options.preview_frames;
            for (const char* size : {"sm", "md"}) {
                const int w = size == std::string("sm") ? 120 : 200;
                service.on("GET", fake_klipy_file_path(slug, size)).handle([w, frames, i](const RecordedRequest&) {
                    FakeReply reply;
                    reply.body = fake_animated_gif(w, w * 3 / 4, frames, static_cast<int>(i));
                    reply.headers = {{"Content-Type", "image/gif"}};
                    return reply;
                });
            }
        }
    }
}

}  // namespace yurn::test
