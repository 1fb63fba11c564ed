// Reading the network interfaces: one RTM_GETLINK dump through libmnl, or /sys/class/net.
// libmnl is bound at run time (calls/library.h), so the bundle loads without it and reads
// /sys/class/net where it is missing.
#include "machine/linux/network_links.h"

#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <linux/version.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "calls/library.h"
#include "kvx_libraries.h"

namespace kvx::platform {

namespace {

// libmnl's calls, checked against its header's declarations.
struct Mnl {
  decltype(&::mnl_attr_get_type) attr_get_type = nullptr;
  decltype(&::mnl_attr_get_payload_len) attr_get_payload_len = nullptr;
  decltype(&::mnl_attr_get_payload) attr_get_payload = nullptr;
  decltype(&::mnl_attr_validate) attr_validate = nullptr;
  decltype(&::mnl_attr_parse) attr_parse = nullptr;
  decltype(&::mnl_attr_parse_nested) attr_parse_nested = nullptr;
  decltype(&::mnl_attr_put_u32) attr_put_u32 = nullptr;
  decltype(&::mnl_nlmsg_get_payload_len) nlmsg_get_payload_len = nullptr;
  decltype(&::mnl_nlmsg_get_payload) nlmsg_get_payload = nullptr;
  decltype(&::mnl_nlmsg_put_header) nlmsg_put_header = nullptr;
  decltype(&::mnl_nlmsg_put_extra_header) nlmsg_put_extra_header = nullptr;
  decltype(&::mnl_socket_open2) socket_open2 = nullptr;
  decltype(&::mnl_socket_close) socket_close = nullptr;
  decltype(&::mnl_socket_sendto) socket_sendto = nullptr;
  decltype(&::mnl_socket_recvfrom) socket_recvfrom = nullptr;
  decltype(&::mnl_socket_get_fd) socket_get_fd = nullptr;
  decltype(&::mnl_cb_run) cb_run = nullptr;
};

bool fill(void* library, Mnl& f) {
  using kvx::library::bind;
  return bind(library, "mnl_attr_get_type", f.attr_get_type) &&
         bind(library, "mnl_attr_get_payload_len", f.attr_get_payload_len) &&
         bind(library, "mnl_attr_get_payload", f.attr_get_payload) &&
         bind(library, "mnl_attr_validate", f.attr_validate) && bind(library, "mnl_attr_parse", f.attr_parse) &&
         bind(library, "mnl_attr_parse_nested", f.attr_parse_nested) &&
         bind(library, "mnl_attr_put_u32", f.attr_put_u32) &&
         bind(library, "mnl_nlmsg_get_payload_len", f.nlmsg_get_payload_len) &&
         bind(library, "mnl_nlmsg_get_payload", f.nlmsg_get_payload) &&
         bind(library, "mnl_nlmsg_put_header", f.nlmsg_put_header) &&
         bind(library, "mnl_nlmsg_put_extra_header", f.nlmsg_put_extra_header) &&
         bind(library, "mnl_socket_open2", f.socket_open2) && bind(library, "mnl_socket_close", f.socket_close) &&
         bind(library, "mnl_socket_sendto", f.socket_sendto) &&
         bind(library, "mnl_socket_recvfrom", f.socket_recvfrom) &&
         bind(library, "mnl_socket_get_fd", f.socket_get_fd) && bind(library, "mnl_cb_run", f.cb_run);
}

kvx::library::Bound<Mnl> libmnl(kvx::libraries::kMnl, fill);

// The interface's device and that device's bus, as kernels since 5.16 report them; older headers
// lack the names, so the numbers are given here.
constexpr uint16_t kParentDevName = 56;
constexpr uint16_t kParentDevBusName = 57;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 17, 0)
static_assert(kParentDevName == IFLA_PARENT_DEV_NAME && kParentDevBusName == IFLA_PARENT_DEV_BUS_NAME);
#endif

bool present(const LinuxMachine& m, const std::string& absolute) {
  struct stat st {};
  return ::stat(m.path(absolute).c_str(), &st) == 0;
}

// Whether a USB interface's device is built into the machine (a board's own Ethernet behind its
// on-board hub): every port from the root hub down to it reports itself fixed. A dock's hub
// reports its own Ethernet's port fixed, but the dock hangs from a removable port: docked, it is
// not built in. The interface's device is the USB interface ("1-1.2:1.0"); each USB device above
// it ("1-1.2", then the hub "1-1") says how the port it hangs from is wired ("fixed", "removable",
// "unknown"); the root hub ("usb1") ends the walk.
bool onFixedUsbPort(const LinuxMachine& m, const std::string& name) {
  std::string path = m.resolvedPath("/sys/class/net/" + name + "/device");
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  path.resize(slash);  // the USB device of the interface
  for (int depth = 0; depth < 8; ++depth) {
    slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    std::string_view device = std::string_view(path).substr(slash + 1);
    if (device.substr(0, 3) == "usb") return depth > 0;  // the root hub: every port below was fixed
    // A USB device's name is "BUS-PORT[.PORT...]"; anything else is not on USB.
    if (device.find('-') == std::string_view::npos || device.find(':') != std::string_view::npos) return false;
    if (attribute(m, path + "/removable") != std::optional<std::string>("fixed")) return false;
    path.resize(slash);
  }
  return false;
}

// Whether an interface counts as a USB one, which ranks after the built-in ones: on USB, and not
// on a fixed port.
bool removableUsb(const LinuxMachine& m, const std::string& name, bool onUsbBus) {
  return onUsbBus && !onFixedUsbPort(m, name);
}

bool onUsb(const LinuxMachine& m, const std::string& name) {
  return removableUsb(m, name, m.resolvedPath("/sys/class/net/" + name + "/device").find("/usb") != std::string::npos);
}

// How long the kernel may leave a dump without its next part: it answers a dump at once, so
// this is only ever reached when something is badly wrong. The dump as a whole has no bound of
// time or size: it is finite, and each part of it is read and let go before the next.
constexpr std::chrono::milliseconds kDumpIdle{1000};
// Large enough for one message of any interface (the kernel fills at most 32 KiB per read).
constexpr size_t kReceiveBuffer = 32 * 1024;

// What is kept of a dump while it streams past: the physical Ethernet links alone, settled as
// each message arrives, at most `keptBound` of them.
struct DumpState {
  const Mnl* mnl = nullptr;
  const LinuxMachine* machine = nullptr;
  size_t keptBound = 0;
  std::vector<NetLink> links;
  // Whether the kernel has named an interface's device so far: one that does (since Linux 5.16)
  // names the device of every interface that has one, so an interface it names none for is
  // virtual. Interfaces come in index order, physical ones first in practice.
  bool anyParent = false;
  bool overflow = false;  // more physical links than keptBound
};

std::string stringOf(const Mnl* mnl, const nlattr* a) {
  const char* s = static_cast<const char*>(mnl->attr_get_payload(a));
  return std::string(s, ::strnlen(s, mnl->attr_get_payload_len(a)));
}

struct Attributes {
  const Mnl* mnl = nullptr;
  const nlattr* name = nullptr;
  const nlattr* address = nullptr;
  const nlattr* parent = nullptr;
  const nlattr* bus = nullptr;
  bool kind = false;  // a link kind (veth, bridge, macvlan...): made by software
};

int linkInfoCallback(const nlattr* a, void* data) {
  auto* found = static_cast<Attributes*>(data);
  if (found->mnl->attr_get_type(a) == IFLA_INFO_KIND) found->kind = true;
  return MNL_CB_OK;
}

int attributeCallback(const nlattr* a, void* data) {
  auto* found = static_cast<Attributes*>(data);
  const Mnl* mnl = found->mnl;
  switch (mnl->attr_get_type(a)) {
    case IFLA_IFNAME:
      if (mnl->attr_validate(a, MNL_TYPE_NUL_STRING) >= 0) found->name = a;
      break;
    case IFLA_ADDRESS: found->address = a; break;
    case kParentDevName:
      if (mnl->attr_validate(a, MNL_TYPE_NUL_STRING) >= 0) found->parent = a;
      break;
    case kParentDevBusName:
      if (mnl->attr_validate(a, MNL_TYPE_NUL_STRING) >= 0) found->bus = a;
      break;
    case IFLA_LINKINFO:
      if (mnl->attr_validate(a, MNL_TYPE_NESTED) >= 0) mnl->attr_parse_nested(a, linkInfoCallback, found);
      break;
    default: break;
  }
  return MNL_CB_OK;
}

int linkCallback(const nlmsghdr* message, void* data) {
  auto* state = static_cast<DumpState*>(data);
  const Mnl* mnl = state->mnl;
  if (message->nlmsg_type != RTM_NEWLINK || mnl->nlmsg_get_payload_len(message) < sizeof(ifinfomsg)) return MNL_CB_OK;
  const auto* info = static_cast<const ifinfomsg*>(mnl->nlmsg_get_payload(message));
  Attributes found;
  found.mnl = mnl;
  if (mnl->attr_parse(message, sizeof(ifinfomsg), attributeCallback, &found) != MNL_CB_OK) return MNL_CB_ERROR;
  if (found.parent) state->anyParent = true;
  if (info->ifi_type != ARPHRD_ETHER || !found.name) return MNL_CB_OK;
  NetLink link;
  link.name = stringOf(mnl, found.name);
  if (found.address) {
    const char* bytes = static_cast<const char*>(mnl->attr_get_payload(found.address));
    link.address = std::string(bytes, mnl->attr_get_payload_len(found.address));
  }
  if (!physicalLink(*state->machine,
                    {link.name, info->ifi_index, link.address, found.kind, found.parent != nullptr, state->anyParent}))
    return MNL_CB_OK;
  if (found.parent && found.bus) {
    link.usb = removableUsb(*state->machine, link.name, stringOf(mnl, found.bus) == "usb");
  } else {
    // The device named but not its bus, or no device named: sysfs gives the bus.
    if (!present(*state->machine, "/sys/class/net/" + link.name + "/device")) return MNL_CB_OK;
    link.usb = onUsb(*state->machine, link.name);
  }
  if (state->links.size() >= state->keptBound) {
    state->overflow = true;
    return MNL_CB_ERROR;
  }
  link.index = info->ifi_index;
  state->links.push_back(std::move(link));
  return MNL_CB_OK;
}

struct SocketCloser {
  const Mnl* mnl;
  void operator()(mnl_socket* s) const { mnl->socket_close(s); }
};

enum class Dump { Done, Unavailable, Unreadable, Interrupted };

Dump dumpOnce(DumpState& state) {
  // Not bound: the kernel binds the socket to a port of its own at the request, and answers to it
  // alone, so the port needs no look-up.
  const Mnl* mnl = state.mnl;
  std::unique_ptr<mnl_socket, SocketCloser> socket(mnl->socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK),
                                                   SocketCloser{mnl});
  if (!socket) return Dump::Unavailable;

  // Each dump has a socket of its own, so any sequence number tells its answers apart; the counter
  // is constant-initialised, so no first-use guard is taken (a fork during one would leave the
  // child waiting on it).
  static std::atomic<unsigned> sequence{0};
  const unsigned seq = ++sequence;
  alignas(nlmsghdr) char request[MNL_ALIGN(sizeof(nlmsghdr)) + MNL_ALIGN(sizeof(ifinfomsg)) + MNL_ATTR_HDRLEN +
                                 MNL_ALIGN(sizeof(uint32_t))] = {};
  nlmsghdr* message = mnl->nlmsg_put_header(request);
  message->nlmsg_type = RTM_GETLINK;
  message->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message->nlmsg_seq = seq;
  auto* info = static_cast<ifinfomsg*>(mnl->nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
  info->ifi_family = AF_UNSPEC;
  // The interfaces' traffic counters are not wanted: a kernel that knows the filter leaves them
  // out (most of the dump's cost), one that does not ignores it.
  mnl->attr_put_u32(message, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
  if (mnl->socket_sendto(socket.get(), message, message->nlmsg_len) < 0) return Dump::Unavailable;

  const unsigned port = 0;  // any: the socket's own port is the kernel's to give
  const int fd = mnl->socket_get_fd(socket.get());
  // Left uninitialised: each part of the dump is written over it, so only the pages that a part
  // fills are ever touched (zeroing it first touched all eight at every dump).
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::malloc(kReceiveBuffer)), &std::free);
  if (!buffer) return Dump::Unreadable;
  for (;;) {
    // The kernel has the next part of the dump ready at once nearly always: wait only when not.
    ssize_t n = mnl->socket_recvfrom(socket.get(), buffer.get(), kReceiveBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto deadline = std::chrono::steady_clock::now() + kDumpIdle;
      int ready;
      do {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
      } while (ready < 0 && errno == EINTR);
      if (ready <= 0) return Dump::Unreadable;
      continue;
    }
    if (n <= 0) return Dump::Unreadable;
    // Checks each message's sequence and port, and turns NLMSG_ERROR into an error.
    int r = mnl->cb_run(buffer.get(), static_cast<size_t>(n), seq, port, linkCallback, &state);
    if (r == MNL_CB_STOP) return Dump::Done;
    if (state.overflow) return Dump::Unreadable;
    if (r < 0) return errno == EINTR ? Dump::Interrupted : Dump::Unreadable;
  }
}

std::optional<std::string> parseAddress(std::string_view text) {
  auto hex = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
  };
  std::string bytes;
  for (size_t i = 0; i < 6; ++i) {
    if (text.size() < 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
        !std::isxdigit(static_cast<unsigned char>(text[1])))
      return std::nullopt;
    bytes.push_back(static_cast<char>(hex(text[0]) * 16 + hex(text[1])));
    text.remove_prefix(2);
    if (i < 5) {
      if (text.empty() || text[0] != ':') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

bool physicalLink(const LinuxMachine& m, const LinkReport& link) {
  // A link kind is software's (a container's veth, a bridge); no device, where the kernel names
  // devices, is virtual too; a device named is physical.
  if (link.kind || (!link.parent && link.kernelNamesParents)) return false;
  if (link.parent) return true;
  // Where the kernel names no device (before 5.16), sysfs settles it, but only an entry that is
  // provably this interface, a physical one (on a device) with the same index and address: a
  // container's /sys may be the host's, whose eth0 is another interface than the container's.
  const std::string dir = "/sys/class/net/" + link.name;
  if (!present(m, dir + "/device")) return false;
  std::optional<std::string> ifindex = attribute(m, dir + "/ifindex");
  if (!ifindex || *ifindex != std::to_string(link.index)) return false;
  std::optional<std::string> text = attribute(m, dir + "/address");
  std::optional<std::string> bytes = text ? parseAddress(*text) : std::nullopt;
  return link.address && bytes && *bytes == *link.address;
}

std::optional<LinkList> netlinkLinks(const LinuxMachine& m, size_t keptBound) {
  const Mnl* mnl = libmnl.get();
  if (!mnl) return std::nullopt;  // no libmnl here: the caller reads /sys/class/net
  DumpState state;
  Dump result = Dump::Interrupted;
  // A dump that the kernel marks interrupted (an interface came or went meanwhile) is asked once
  // more.
  for (int attempt = 0; attempt < 2 && result == Dump::Interrupted; ++attempt) {
    state = DumpState();
    state.mnl = mnl;
    state.machine = &m;
    state.keptBound = keptBound;
    result = dumpOnce(state);
  }
  if (result != Dump::Done) return std::nullopt;
  LinkList list;
  list.readable = true;
  list.links = std::move(state.links);
  return list;
}

LinkList sysfsLinks(const LinuxMachine& m) {
  LinkList list;
  list.readable = true;
  Folder folder(m, "/sys/class/net");
  while (const char* entry = folder.next()) {
    const std::string name = entry;
    const std::string dir = "/sys/class/net/" + name;
    // Physical interfaces sit on a device; loopback, bridges, tunnels and the like do not.
    if (!present(m, dir + "/device") || attribute(m, dir + "/type") != std::optional<std::string>("1")) continue;
    NetLink link;
    link.name = name;
    auto index = attribute(m, dir + "/ifindex");
    link.index = index ? std::strtol(index->c_str(), nullptr, 10) : 0;
    link.usb = onUsb(m, name);
    if (auto text = attribute(m, dir + "/address")) link.address = parseAddress(*text);
    list.links.push_back(std::move(link));
  }
  return list;
}

LinkList physicalEthernetLinks(const LinuxMachine& m, size_t keptBound) {
  if (m.real()) {
    if (auto list = netlinkLinks(m, keptBound)) return std::move(*list);
  }
  return sysfsLinks(m);
}

bool wireless(const LinuxMachine& m, const std::string& name) {
  const std::string dir = "/sys/class/net/" + name;
  return present(m, dir + "/wireless") || present(m, dir + "/phy80211");
}

}  // namespace kvx::platform
