#pragma once
// How the test SFU receives every simulcast layer a client publishes. The WebRTC library receives
// one stream per media section and answers a simulcast offer with its first layer only, so the
// SFU's own peer connection is given a view of the client's offer in which each layer is a media
// section of its own, its SSRC signalled once the first packet of the layer showed it, and no MID
// or RID header extension (packets are routed by SSRC, so each layer's stream gets them and the
// sender's transport feedback covers every packet). The client gets an answer that accepts every
// layer, with the header extensions of its offer. Private to tests/support/sfu.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/packet_socket_factory.h"
#include "rtc_base/third_party/sigslot/sigslot.h"

namespace yurn::test::sfu {

// A media section of an offer that sends simulcast: its mid and its rids, smallest layer first
// (the order of its "a=simulcast:send" line).
struct SimulcastSection {
    std::string mid;
    std::vector<std::string> rids;
};
std::vector<SimulcastSection> simulcast_sections(const std::string& sdp);

// The mid of the view's section that carries layer `rid` of section `mid` (the first layer keeps
// the section itself).
std::string layer_mid(const std::string& mid, const std::string& rid);

// SSRCs learned from the packets: by mid, then by rid.
using LayerSsrcs = std::map<std::string, std::map<std::string, std::uint32_t>>;

// The order of the view's sections, which later views must keep, and what each section said last.
struct PublisherView {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> last;
};

// The SFU's own view of a client's offer (see above); `view` carries the section order from one
// offer to the next. Sections that send no simulcast stay as offered, less the MID and RID
// header extensions; a simulcast section loses its rids and retransmission codecs.
std::string publisher_view(const std::string& offer, const LayerSsrcs& ssrcs, PublisherView& view);

// The answer for the client, from the SFU's answer to the view: the client's sections in its
// order, each with the MID and RID header extensions of the offer, and every layer accepted.
std::string client_answer(const std::string& view_answer, const std::string& offer);

// The header extension ids of an offer that name the MID and the RID (0 when absent).
struct StreamIdExtensions {
    int mid = 0;
    int rid = 0;
};
StreamIdExtensions stream_id_extensions(const std::string& sdp);

// What an RTP packet off the wire (SRTP leaves the header and its extensions readable) tells of
// its layer: its SSRC, mid and rid; nothing for RTCP, other traffic or a packet without a rid.
struct TappedRtp {
    std::uint32_t ssrc = 0;
    std::string mid;
    std::string rid;
};
std::optional<TappedRtp> tapped_rtp(const std::uint8_t* data, std::size_t size, StreamIdExtensions ids);

// The socket factory of a publisher connection: the sockets of `inner`, whose received packets
// are read for their layers first. Each new SSRC with a rid is reported once, on the network thread.
class LayerTap : public rtc::PacketSocketFactory, public sigslot::has_slots<> {
public:
    LayerTap(rtc::PacketSocketFactory& inner, std::function<void(TappedRtp)> report)
        : inner_(inner), report_(std::move(report)) {}
    void set_ids(StreamIdExtensions ids);

    rtc::AsyncPacketSocket* CreateUdpSocket(const rtc::SocketAddress& address, uint16_t min_port,
                                            uint16_t max_port) override;
    rtc::AsyncListenSocket* CreateServerTcpSocket(const rtc::SocketAddress& address, uint16_t min_port,
                                                  uint16_t max_port, int opts) override;
    rtc::AsyncPacketSocket* CreateClientTcpSocket(const rtc::SocketAddress& local, const rtc::SocketAddress& remote,
                                                  const rtc::ProxyInfo& proxy, const std::string& user_agent,
                                                  const rtc::PacketSocketTcpOptions& options) override;
    std::unique_ptr<webrtc::AsyncDnsResolverInterface> CreateAsyncDnsResolver() override;

private:
    void read(rtc::AsyncPacketSocket*, const char* data, size_t size, const rtc::SocketAddress&, const int64_t&);
    rtc::PacketSocketFactory& inner_;
    const std::function<void(TappedRtp)> report_;
    std::atomic<int> mid_id_{0};
    std::atomic<int> rid_id_{0};
    std::map<std::uint32_t, std::string> told_;  // network thread: ssrc -> mid and rid reported
};

}  // namespace yurn::test::sfu
