#include "support/sfu/sfu_simulcast.hpp"

#include <algorithm>
#include <set>
#include <sstream>

#include "rtc_base/async_packet_socket.h"

namespace yurn::test::sfu {

namespace {

constexpr const char* kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
constexpr const char* kRidUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
constexpr const char* kRepairedRidUri = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
constexpr std::size_t kMaxTold = 64;

using Lines = std::vector<std::string>;

struct Sdp {
    Lines session;
    std::vector<Lines> sections;  // each begins with its m= line
};

Sdp parse(const std::string& text) {
    Sdp sdp;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.starts_with("m=")) sdp.sections.emplace_back();
        (sdp.sections.empty() ? sdp.session : sdp.sections.back()).push_back(line);
    }
    return sdp;
}

std::string print(const Sdp& sdp) {
    std::string out;
    for (const auto& line : sdp.session) out += line + "\r\n";
    for (const auto& section : sdp.sections)
        for (const auto& line : section) out += line + "\r\n";
    return out;
}

std::vector<std::string> words(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string word;
    std::istringstream in(text);
    while (std::getline(in, word, separator))
        if (!word.empty()) out.push_back(word);
    return out;
}

std::optional<std::string> attribute(const Lines& section, const std::string& name) {
    const std::string prefix = "a=" + name;
    for (const auto& line : section)
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    return std::nullopt;
}

std::string mid_of(const Lines& section) { return attribute(section, "mid:").value_or(""); }

bool rejected(const Lines& section) {
    const auto fields = words(section.front(), ' ');
    return fields.size() > 1 && fields[1] == "0";
}

// The URI of an "a=extmap:" line, or nothing.
std::optional<std::string> extmap_uri(const std::string& line) {
    if (!line.starts_with("a=extmap:")) return std::nullopt;
    const auto fields = words(line, ' ');
    if (fields.size() < 2) return std::nullopt;
    return fields[1];
}

bool stream_id_extension(const std::string& line) {
    const auto uri = extmap_uri(line);
    return uri && (*uri == kMidUri || *uri == kRidUri || *uri == kRepairedRidUri);
}

// The layers of a "a=simulcast:send" line: the first choice of each, its pause mark kept.
std::vector<std::string> simulcast_layers(const Lines& section) {
    const auto line = attribute(section, "simulcast:");
    if (!line) return {};
    const auto fields = words(*line, ' ');
    if (fields.size() < 2 || fields[0] != "send") return {};
    std::vector<std::string> layers;
    for (const auto& group : words(fields[1], ';')) {
        const auto choices = words(group, ',');
        if (!choices.empty()) layers.push_back(choices.front());
    }
    return layers;
}

std::string unpaused(const std::string& layer) { return layer.starts_with("~") ? layer.substr(1) : layer; }

// The section without its rids, its simulcast line and its retransmission codecs.
Lines single_layer(const Lines& section) {
    std::set<std::string> rtx;
    for (const auto& line : section)
        if (line.starts_with("a=rtpmap:") && line.find(" rtx/") != std::string::npos)
            rtx.insert(line.substr(9, line.find(' ') - 9));
    Lines out;
    for (const auto& line : section) {
        if (line.starts_with("a=rid:") || line.starts_with("a=simulcast:")) continue;
        bool codec_line = false;
        for (const char* kind : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"})
            if (line.starts_with(kind)) {
                const std::string rest = line.substr(std::string(kind).size());
                codec_line = rtx.count(rest.substr(0, rest.find(' '))) > 0;
            }
        if (codec_line) continue;
        if (line.starts_with("m=")) {
            auto fields = words(line, ' ');
            std::string m;
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (i < 3 || !rtx.count(fields[i])) m += (m.empty() ? "" : " ") + fields[i];
            out.push_back(m);
            continue;
        }
        out.push_back(line);
    }
    return out;
}

// Layer `rid` of a single-layer section: under its own mid and track id, its SSRC once known.
Lines layer_section(Lines section, const std::string& mid, const std::string& rid, bool first,
                    std::optional<std::uint32_t> ssrc) {
    if (!first)
        for (auto& line : section) {
            if (line.starts_with("a=mid:")) line = "a=mid:" + layer_mid(mid, rid);
            if (line.starts_with("a=msid:")) line += "~" + rid;
        }
    if (ssrc) section.push_back("a=ssrc:" + std::to_string(*ssrc) + " cname:yurn-sfu-" + layer_mid(mid, rid));
    return section;
}

}  // namespace

std::vector<SimulcastSection> simulcast_sections(const std::string& sdp) {
    std::vector<SimulcastSection> out;
    for (const auto& section : parse(sdp).sections) {
        const auto layers = simulcast_layers(section);
        if (layers.size() < 2 || rejected(section)) continue;
        SimulcastSection s{mid_of(section), {}};
        for (const auto& layer : layers) s.rids.push_back(unpaused(layer));
        out.push_back(std::move(s));
    }
    return out;
}

std::string layer_mid(const std::string& mid, const std::string& rid) { return mid + "~" + rid; }

std::string publisher_view(const std::string& offer, const LayerSsrcs& ssrcs, PublisherView& view) {
    Sdp sdp = parse(offer);
    std::map<std::string, Lines> sections;
    std::vector<std::string> offered;  // the view's mids in the offer's order
    std::map<std::string, std::vector<std::string>> layers_of;  // client mid -> its view mids
    for (const auto& section : sdp.sections) {
        Lines base;
        for (const auto& line : section)
            if (!stream_id_extension(line)) base.push_back(line);
        const std::string mid = mid_of(section);
        const auto layers = simulcast_layers(section);
        if (layers.size() < 2) {
            sections[mid] = base;
            offered.push_back(mid);
            layers_of[mid] = {mid};
            continue;
        }
        const Lines single = single_layer(base);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const std::string rid = unpaused(layers[i]);
            std::optional<std::uint32_t> ssrc;
            if (auto m = ssrcs.find(mid); m != ssrcs.end())
                if (auto r = m->second.find(rid); r != m->second.end()) ssrc = r->second;
            const std::string name = i == 0 ? mid : layer_mid(mid, rid);
            sections[name] = layer_section(single, mid, rid, i == 0, ssrc);
            offered.push_back(name);
            layers_of[mid].push_back(name);
        }
    }
    // Sections keep their places; new ones follow in the offer's order. A layer section whose
    // client section no longer sends it stays, rejected.
    std::vector<std::string> order;
    for (const auto& mid : view.order) order.push_back(mid);
    for (const auto& mid : offered)
        if (std::find(order.begin(), order.end(), mid) == order.end()) order.push_back(mid);
    std::vector<Lines> out;
    for (const auto& mid : order) {
        if (auto it = sections.find(mid); it != sections.end()) {
            out.push_back(it->second);
            continue;
        }
        Lines gone = view.last[mid];
        if (gone.empty()) continue;
        auto fields = words(gone.front(), ' ');
        if (fields.size() > 1) fields[1] = "0";
        std::string m;
        for (const auto& f : fields) m += (m.empty() ? "" : " ") + f;
        gone.front() = m;
        gone.erase(std::remove_if(gone.begin(), gone.end(), [](const std::string& l) { return l.starts_with("a=ssrc:"); }),
                   gone.end());
        out.push_back(gone);
    }
    view.order = order;
    for (const auto& section : out) view.last[mid_of(section)] = section;

    for (auto& line : sdp.session) {
        if (!line.starts_with("a=group:BUNDLE")) continue;
        std::string group = "a=group:BUNDLE";
        const auto bundled = words(line.substr(15), ' ');
        for (const auto& mid : order)
            for (const auto& client : bundled)
                if (auto it = layers_of.find(client); it != layers_of.end() &&
                    std::find(it->second.begin(), it->second.end(), mid) != it->second.end())
                    group += " " + mid;
        line = group;
    }
    sdp.sections = std::move(out);
    return print(sdp);
}

std::string client_answer(const std::string& view_answer, const std::string& offer) {
    const Sdp offered = parse(offer);
    Sdp answer = parse(view_answer);
    std::map<std::string, Lines> by_mid;
    for (auto& section : answer.sections) by_mid[mid_of(section)] = section;
    std::set<std::string> mids;
    std::vector<Lines> out;
    for (const auto& section : offered.sections) {
        const std::string mid = mid_of(section);
        mids.insert(mid);
        auto it = by_mid.find(mid);
        if (it == by_mid.end()) continue;
        Lines lines = it->second;
        if (!rejected(lines)) {
            for (const auto& line : section)
                if (stream_id_extension(line)) lines.push_back(line);
            const auto layers = simulcast_layers(section);
            if (layers.size() >= 2) {
                std::string accepted;
                for (const auto& layer : layers) {
                    lines.push_back("a=rid:" + unpaused(layer) + " recv");
                    accepted += (accepted.empty() ? "" : ";") + layer;
                }
                lines.push_back("a=simulcast:recv " + accepted);
            }
        }
        out.push_back(std::move(lines));
    }
    for (auto& line : answer.session) {
        if (!line.starts_with("a=group:BUNDLE")) continue;
        std::string group = "a=group:BUNDLE";
        for (const auto& mid : words(line.substr(15), ' '))
            if (mids.count(mid)) group += " " + mid;
        line = group;
    }
    answer.sections = std::move(out);
    return print(answer);
}

StreamIdExtensions stream_id_extensions(const std::string& sdp) {
    StreamIdExtensions ids;
    for (const auto& section : parse(sdp).sections)
        for (const auto& line : section) {
            const auto uri = extmap_uri(line);
            if (!uri) continue;
            const int id = std::atoi(line.c_str() + 9);
            if (*uri == kMidUri) ids.mid = id;
            if (*uri == kRidUri) ids.rid = id;
        }
    return ids;
}

std::optional<TappedRtp> tapped_rtp(const std::uint8_t* data, std::size_t size, StreamIdExtensions ids) {
    if (size < 12 || (data[0] >> 6) != 2) return std::nullopt;
    const int type = data[1] & 0x7F;
    if (type >= 64 && type <= 95) return std::nullopt;  // RTCP
    if (!(data[0] & 0x10)) return std::nullopt;          // no header extension
    TappedRtp rtp;
    rtp.ssrc = std::uint32_t(data[8]) << 24 | std::uint32_t(data[9]) << 16 | std::uint32_t(data[10]) << 8 | data[11];
    std::size_t at = 12 + 4 * std::size_t(data[0] & 0x0F);
    if (at + 4 > size) return std::nullopt;
    const unsigned profile = unsigned(data[at]) << 8 | data[at + 1];
    const std::size_t end = at + 4 + 4 * (std::size_t(data[at + 2]) << 8 | data[at + 3]);
    if (end > size) return std::nullopt;
    const bool one_byte = profile == 0xBEDE;
    if (!one_byte && (profile & 0xFFF0) != 0x1000) return std::nullopt;
    at += 4;
    while (at < end) {
        if (data[at] == 0) {  // padding
            ++at;
            continue;
        }
        int id;
        std::size_t length;
        if (one_byte) {
            id = data[at] >> 4;
            length = std::size_t(data[at] & 0x0F) + 1;
            if (id == 15) break;
            at += 1;
        } else {
            if (at + 2 > end) break;
            id = data[at];
            length = data[at + 1];
            at += 2;
        }
        if (at + length > end) break;
        const std::string value(reinterpret_cast<const char*>(data + at), length);
        if (id == ids.mid) rtp.mid = value;
        if (id == ids.rid) rtp.rid = value;
        at += length;
    }
    if (rtp.rid.empty()) return std::nullopt;
    return rtp;
}

void LayerTap::set_ids(StreamIdExtensions ids) {
    mid_id_ = ids.mid;
    rid_id_ = ids.rid;
}

rtc::AsyncPacketSocket* LayerTap::CreateUdpSocket(const rtc::SocketAddress& address, uint16_t min_port,
                                                  uint16_t max_port) {
    rtc::AsyncPacketSocket* socket = inner_.CreateUdpSocket(address, min_port, max_port);
    // Connected before the port's own handler, so the layer is known before the packet is routed.
    if (socket) socket->SignalReadPacket.connect(this, &LayerTap::read);
    return socket;
}

rtc::AsyncListenSocket* LayerTap::CreateServerTcpSocket(const rtc::SocketAddress& address, uint16_t min_port,
                                                        uint16_t max_port, int opts) {
    return inner_.CreateServerTcpSocket(address, min_port, max_port, opts);
}

rtc::AsyncPacketSocket* LayerTap::CreateClientTcpSocket(const rtc::SocketAddress& local, const rtc::SocketAddress& remote,
                                                        const rtc::ProxyInfo& proxy, const std::string& user_agent,
                                                        const rtc::PacketSocketTcpOptions& options) {
    return inner_.CreateClientTcpSocket(local, remote, proxy, user_agent, options);
}

std::unique_ptr<webrtc::AsyncDnsResolverInterface> LayerTap::CreateAsyncDnsResolver() {
    return inner_.CreateAsyncDnsResolver();
}

void LayerTap::read(rtc::AsyncPacketSocket*, const char* data, size_t size, const rtc::SocketAddress&, const int64_t&) {
    auto rtp = tapped_rtp(reinterpret_cast<const std::uint8_t*>(data), size, {mid_id_, rid_id_});
    // Bounded: a peer that makes up SSRCs cannot grow the record without end.
    if (!rtp || (told_.size() >= kMaxTold && !told_.count(rtp->ssrc))) return;
    std::string& told = told_[rtp->ssrc];
    const std::string key = rtp->mid + " " + rtp->rid;
    if (told == key) return;
    told = key;
    report_(std::move(*rtp));
}

}  // namespace yurn::test::sfu
