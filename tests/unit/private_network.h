// A network namespace of the calling thread's own, filled with as many interfaces as a test or
// the scale benchmark asks for: the machine's own network is never touched. Needs the right to
// make namespaces (root, or CAP_SYS_ADMIN); callers skip without it.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace privatenet {

struct SocketCloser {
  void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};
using Socket = std::unique_ptr<mnl_socket, SocketCloser>;

// Moves the calling thread into a new, empty network namespace (its loopback alone); false when
// it may not.
inline bool enter() { return ::unshare(CLONE_NEWNET) == 0; }

// Adds `count` interfaces named <prefix><first>, <prefix><first + 1>, ...: intermediate functional
// blocks ("ifb"), each with an Ethernet address of its own and no device, as many virtual
// interfaces of a router are. False when the kernel refuses one.
inline bool addInterfaces(const std::string& prefix, int first, int count) {
  Socket socket(mnl_socket_open(NETLINK_ROUTE));
  if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) return false;
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  for (int i = first; i < first + count; ++i) {
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = RTM_NEWLINK;
    message->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    message->nlmsg_seq = static_cast<unsigned>(i) + 1;
    auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
    info->ifi_family = AF_UNSPEC;
    mnl_attr_put_strz(message, IFLA_IFNAME, (prefix + std::to_string(i)).c_str());
    nlattr* linkInfo = mnl_attr_nest_start(message, IFLA_LINKINFO);
    mnl_attr_put_strz(message, IFLA_INFO_KIND, "ifb");
    mnl_attr_nest_end(message, linkInfo);
    if (mnl_socket_sendto(socket.get(), message, message->nlmsg_len) < 0) return false;
    ssize_t n = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
    if (n < 0 || mnl_cb_run(buffer.data(), static_cast<size_t>(n), message->nlmsg_seq,
                            mnl_socket_get_portid(socket.get()), nullptr, nullptr) < 0)
      return false;
  }
  return true;
}

// The bytes of one link dump of the namespace, asked as the plug-in asks (traffic counters left
// out); 0 when it cannot be read.
inline size_t dumpBytes() {
  Socket socket(mnl_socket_open(NETLINK_ROUTE));
  if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) return 0;
  std::vector<char> buffer(32 * 1024);
  nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
  message->nlmsg_type = RTM_GETLINK;
  message->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message->nlmsg_seq = 1;
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
  info->ifi_family = AF_UNSPEC;
  mnl_attr_put_u32(message, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
  if (mnl_socket_sendto(socket.get(), message, message->nlmsg_len) < 0) return 0;
  size_t total = 0;
  for (;;) {
    ssize_t n = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
    if (n <= 0) return 0;
    total += static_cast<size_t>(n);
    int r = mnl_cb_run(buffer.data(), static_cast<size_t>(n), 1, mnl_socket_get_portid(socket.get()), nullptr, nullptr);
    if (r == MNL_CB_STOP) return total;
    if (r < 0) return 0;
  }
}

}  // namespace privatenet
