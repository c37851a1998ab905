// How the test SFU takes in a simulcast offer: its own view, with a section for each layer and the
// layers' SSRCs once known; the client's answer accepting every layer; the layers read off packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/sfu/sfu_simulcast.hpp"

namespace {

using namespace yurn::test::sfu;

// A client's offer in the shape our client makes: a microphone, and a camera in two layers.
std::string offer(bool with_second_video = false) {
    std::string sdp =
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "a=group:BUNDLE 0 1" + std::string(with_second_video ? " 2" : "") + "\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=mid:0\r\n"
        "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
        "a=sendonly\r\n"
        "a=msid:microphone TR_a\r\n"
        "a=rtpmap:111 opus/48000/2\r\n"
        "a=ssrc:5 cname:x\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
        "a=mid:1\r\n"
        "a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
        "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
        "a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"
        "a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id\r\n"
        "a=sendonly\r\n"
        "a=msid:camera TR_v\r\n"
        "a=rtpmap:96 VP8/90000\r\n"
        "a=rtcp-fb:96 transport-cc\r\n"
        "a=rtpmap:97 rtx/90000\r\n"
        "a=fmtp:97 apt=96\r\n"
        "a=rid:q send\r\n"
        "a=rid:f send\r\n"
        "a=simulcast:send q;f\r\n";
    if (with_second_video)
        sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:2\r\na=sendonly\r\na=msid:screen TR_s\r\na=rtpmap:96 VP8/90000\r\na=ssrc:7 cname:x\r\n";
    return sdp;
}

std::vector<std::string> lines(const std::string& sdp) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < sdp.size()) {
        const std::size_t end = sdp.find("\r\n", at);
        out.push_back(sdp.substr(at, end - at));
        at = end == std::string::npos ? sdp.size() : end + 2;
    }
    return out;
}

// The lines of the section with this mid, its m= line first.
std::vector<std::string> section(const std::string& sdp, const std::string& mid) {
    std::vector<std::string> current, found;
    for (const auto& line : lines(sdp)) {
        if (line.starts_with("m=")) {
            if (!current.empty() && std::find(current.begin(), current.end(), "a=mid:" + mid) != current.end()) found = current;
            current.clear();
        }
        if (line.starts_with("m=") || !current.empty()) current.push_back(line);
    }
    if (std::find(current.begin(), current.end(), "a=mid:" + mid) != current.end()) found = current;
    return found;
}

std::vector<std::string> mids(const std::string& sdp) {
    std::vector<std::string> out;
    for (const auto& line : lines(sdp))
        if (line.starts_with("a=mid:")) out.push_back(line.substr(6));
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SfuSimulcast, TheViewGivesEveryLayerASectionOfItsOwnRoutedBySsrc) {
    PublisherView view;
    const std::string first = publisher_view(offer(), {}, view);
    EXPECT_EQ(mids(first), (std::vector<std::string>{"0", "1", "1~f"}));
    EXPECT_TRUE(has(lines(first), "a=group:BUNDLE 0 1 1~f"));

    // No section keeps the MID or RID header extensions; the audio is otherwise as offered.
    const auto audio = section(first, "0");
    EXPECT_FALSE(has(audio, "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid"));
    EXPECT_TRUE(has(audio, "a=ssrc:5 cname:x"));
    // The layers: VP8 alone (no retransmission codec), no rids, the second under its own track id,
    // no SSRC before a packet showed one.
    for (const std::string mid : {"1", "1~f"}) {
        const auto video = section(first, mid);
        ASSERT_FALSE(video.empty()) << mid;
        EXPECT_EQ(video.front(), "m=video 9 UDP/TLS/RTP/SAVPF 96") << mid;
        EXPECT_TRUE(has(video, "a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01")) << mid;
        for (const auto& line : video) {
            EXPECT_FALSE(line.starts_with("a=rid:") || line.starts_with("a=simulcast:") || line.starts_with("a=ssrc:")) << line;
            EXPECT_EQ(line.find("rtx"), std::string::npos) << line;
            EXPECT_EQ(line.find("apt="), std::string::npos) << line;
            EXPECT_EQ(line.find("sdes:"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(has(section(first, "1"), "a=msid:camera TR_v"));
    EXPECT_TRUE(has(section(first, "1~f"), "a=msid:camera TR_v~f"));

    // Once the packets showed the layers' SSRCs each section signals its own; a later offer with
    // a new section keeps the places of the earlier ones.
    const std::string later = publisher_view(offer(true), {{"1", {{"q", 11}, {"f", 22}}}}, view);
    EXPECT_EQ(mids(later), (std::vector<std::string>{"0", "1", "1~f", "2"}));
    EXPECT_TRUE(has(lines(later), "a=group:BUNDLE 0 1 1~f 2"));
    EXPECT_TRUE(has(section(later, "1"), "a=ssrc:11 cname:yurn-sfu-1~q"));
    EXPECT_TRUE(has(section(later, "1~f"), "a=ssrc:22 cname:yurn-sfu-1~f"));
    EXPECT_TRUE(has(section(later, "2"), "a=ssrc:7 cname:x"));

    // The camera unpublished: its section sends no layers now, and the second layer's section
    // stays in its place, rejected and out of the bundle.
    std::string unpublished = offer(true);
    for (const std::string line : {"a=rid:q send\r\n", "a=rid:f send\r\n", "a=simulcast:send q;f\r\n"})
        unpublished.erase(unpublished.find(line), line.size());
    const std::string sending = "a=sendonly\r\na=msid:camera TR_v\r\n";
    unpublished.replace(unpublished.find(sending), sending.size(), "a=inactive\r\n");
    const std::string gone = publisher_view(unpublished, {{"1", {{"q", 11}, {"f", 22}}}}, view);
    EXPECT_EQ(mids(gone), (std::vector<std::string>{"0", "1", "1~f", "2"}));
    EXPECT_TRUE(has(lines(gone), "a=group:BUNDLE 0 1 2"));
    const auto rejected = section(gone, "1~f");
    ASSERT_FALSE(rejected.empty());
    EXPECT_EQ(rejected.front(), "m=video 0 UDP/TLS/RTP/SAVPF 96");
    for (const auto& line : rejected) EXPECT_FALSE(line.starts_with("a=ssrc:")) << line;

    EXPECT_EQ(simulcast_sections(offer(true)).size(), 1u);
    EXPECT_EQ(simulcast_sections(offer()).front().rids, (std::vector<std::string>{"q", "f"}));
    EXPECT_EQ(stream_id_extensions(offer()).mid, 9);
    EXPECT_EQ(stream_id_extensions(offer()).rid, 10);
}

TEST(SfuSimulcast, TheClientsAnswerAcceptsEveryLayerWithTheOffersExtensions) {
    const std::string view_answer =
        "v=0\r\no=- 3 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "a=group:BUNDLE 0 1 1~f\r\n"
        "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=inactive\r\na=rtpmap:111 opus/48000/2\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=recvonly\r\na=rtpmap:96 VP8/90000\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1~f\r\na=recvonly\r\na=rtpmap:96 VP8/90000\r\n";
    const std::string answer = client_answer(view_answer, offer());
    EXPECT_EQ(mids(answer), (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(has(lines(answer), "a=group:BUNDLE 0 1"));
    // A rejected section stays as the SFU answered it.
    EXPECT_EQ(section(answer, "0"), section(view_answer, "0"));
    const auto video = section(answer, "1");
    for (const std::string line : {"a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid",
                                   "a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
                                   "a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id",
                                   "a=rid:q recv", "a=rid:f recv", "a=simulcast:recv q;f"})
        EXPECT_TRUE(has(video, line)) << line;
}

// An RTP header (version 2, with an extension) and one-byte elements: mid "1" under id 9, rid
// "f" under id 10.
std::vector<std::uint8_t> packet(std::vector<std::uint8_t> extension, std::uint16_t profile = 0xBEDE, std::uint8_t type = 96) {
    while (extension.size() % 4) extension.push_back(0);
    std::vector<std::uint8_t> p{0x90, type, 0, 1, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    p.push_back(static_cast<std::uint8_t>(profile >> 8));
    p.push_back(static_cast<std::uint8_t>(profile));
    p.push_back(0);
    p.push_back(static_cast<std::uint8_t>(extension.size() / 4));
    p.insert(p.end(), extension.begin(), extension.end());
    p.insert(p.end(), {0xAA, 0xBB});  // payload
    return p;
}

TEST(SfuSimulcast, APacketsLayerIsReadFromItsHeaderExtensions) {
    const StreamIdExtensions ids{9, 10};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> mid, rid;
    };
    const std::vector<std::uint8_t> one_byte{0x90, '1', 0x00, 0xA0, 'f'};  // mid, padding, rid
    std::vector<std::uint8_t> truncated = packet({0x90, '1', 0xA0, 'f'});
    truncated.resize(16);
    const Case cases[] = {
        {"one-byte elements", packet(one_byte), "1", "f"},
        {"two-byte elements", packet({9, 1, '1', 10, 1, 'f'}, 0x1000), "1", "f"},
        {"a rid without a mid", packet({0xA1, 'q', 'q'}), "", "qq"},
        {"no rid", packet({0x90, '1'}), std::nullopt, std::nullopt},
        {"RTCP", packet(one_byte, 0xBEDE, 200), std::nullopt, std::nullopt},
        {"an extension longer than the packet", truncated, std::nullopt, std::nullopt},
        {"a STUN message", {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, std::nullopt},
        {"an element past the extension's end", packet({0x93, '1'}), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto rtp = tapped_rtp(c.bytes.data(), c.bytes.size(), ids);
        ASSERT_EQ(rtp.has_value(), c.rid.has_value()) << c.what;
        if (!rtp) continue;
        EXPECT_EQ(rtp->ssrc, 0x12345678u) << c.what;
        EXPECT_EQ(rtp->mid, *c.mid) << c.what;
        EXPECT_EQ(rtp->rid, *c.rid) << c.what;
    }
}

}  // namespace
