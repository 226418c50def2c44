/*
 * Reads the SSID of an interface's current connection over generic netlink. The function resolves
 * the interface index and the nl80211 family, sends one GET_INTERFACE request for that index, and
 * lets onInterfaceReply copy the SSID attribute into the caller's buffer through an SsidReply. The
 * unique_ptr deleters free the socket and message on every return path.
 */
#include "net/wlan_nl80211.h"

#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct SsidReply {
    char* ssid;
    int size;
    // Stays 0 when no reply carries an SSID attribute, as for an unassociated interface.
    int length = 0;
};

int onInterfaceReply(nl_msg* msg, void* arg) {
    auto* reply = static_cast<SsidReply*>(arg);
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
    if (nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0),
                  nullptr) != 0) {
        return NL_SKIP;
    }
    if (nlattr* ssid = attrs[NL80211_ATTR_SSID]) {
        // At most size - 1 octets are copied and no terminator is written. Example: size 8 and a
        // 12-octet SSID copy 7 octets and report 7.
        int n = std::min(nla_len(ssid), reply->size - 1);
        if (n > 0) std::memcpy(reply->ssid, nla_data(ssid), static_cast<size_t>(n));
        reply->length = std::max(n, 0);
    }
    return NL_SKIP;
}

struct SocketFree {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct MsgFree {
    void operator()(nl_msg* m) const { nlmsg_free(m); }
};

}  // namespace

int nl80211CurrentSsid(const char* ifname, char* ssid, int size) {
    if (!ifname || !ssid || size < 1) return -1;
    const unsigned index = if_nametoindex(ifname);
    if (index == 0) return -1;

    std::unique_ptr<nl_sock, SocketFree> sock(nl_socket_alloc());
    if (!sock || genl_connect(sock.get()) != 0) return -1;
    const int family = genl_ctrl_resolve(sock.get(), "nl80211");
    if (family < 0) return -1;

    std::unique_ptr<nl_msg, MsgFree> msg(nlmsg_alloc());
    if (!msg ||
        !genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, 0, NL80211_CMD_GET_INTERFACE, 0) ||
        nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, index) != 0) {
        return -1;
    }
    // The callback runs inside nl_recvmsgs_default below, so this stack object outlives every use
    // of its pointer.
    SsidReply reply{ssid, size};
    if (nl_socket_modify_cb(sock.get(), NL_CB_VALID, NL_CB_CUSTOM, onInterfaceReply, &reply) != 0) return -1;
    if (nl_send_auto(sock.get(), msg.get()) < 0) return -1;
    if (nl_recvmsgs_default(sock.get()) < 0) return -1;
    return reply.length;
}
