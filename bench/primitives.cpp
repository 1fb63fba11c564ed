// The primitives: raw system calls into stack buffers, each following the method's own rules
// (the root disk first, what may be kept and for how long, the link dump's filter, no descriptor
// kept between calls), and what cannot change while the system runs read once (the brand leaves,
// the firmware identity). Beside each, why nothing cheaper is correct.
#include "bench/primitives.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif
#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <iconv.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <md5.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>

namespace bench {

Fact Fact::bytes(const void* data, size_t length) {
  Fact f;
  f.length = std::min(length, sizeof f.text - 1);
  std::memcpy(f.text, data, f.length);
  return f;
}

namespace {

using std::string_view;

constexpr uint64_t kMiB = 1024 * 1024;

// Reads at most `size` bytes of a file below `dir` (or an absolute path) with one open and reads.
ssize_t readSmall(int dir, const char* path, char* buffer, size_t size) {
  int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  size_t total = 0;
  ssize_t n;
  while (total < size && (n = ::read(fd, buffer + total, size - total)) > 0) total += static_cast<size_t>(n);
  ::close(fd);
  return static_cast<ssize_t>(total);
}

string_view trimmed(string_view s, string_view junk = string_view(" \t\r\n\0", 5)) {
  size_t first = s.find_first_not_of(junk);
  if (first == string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(junk) - first + 1);
}

// A one-line attribute file, trimmed; empty when unreadable.
string_view attribute(int dir, const char* path, char* buffer, size_t size) {
  ssize_t n = readSmall(dir, path, buffer, size);
  return n > 0 ? trimmed(string_view(buffer, static_cast<size_t>(n))) : string_view();
}

Fact text(string_view s) { return s.empty() ? Fact::none() : Fact::bytes(s.data(), s.size()); }

// --- memory ---------------------------------------------------------------------------------

// Memory: one sysinfo call, the kernel's own figures; nothing cheaper holds them.
Fact physicalRam() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return Fact::number(-1);
  uint64_t megabytes = std::min<uint64_t>(uint64_t{info.totalram} * info.mem_unit / kMiB, UINT32_MAX);
  return Fact::number(static_cast<double>(megabytes) * kMiB);
}

Fact logicalRam() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return Fact::number(-1);
  return Fact::number(static_cast<double>(std::min<uint64_t>(uint64_t{info.totalram} * info.mem_unit, UINT32_MAX)));
}

// The kernel's free-page counter, the one /proc/meminfo shows as MemFree.
Fact availableRam() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return Fact::number(-1);
  return Fact::number(static_cast<double>(uint64_t{info.freeram} * info.mem_unit));
}

// --- names ----------------------------------------------------------------------------------

// The effective user's entry through the C library's name services: the account may come from
// any of them (files, LDAP, systemd), so no file read alone is correct.
Fact userName(bool shortName) {
  char buffer[16384];
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return Fact::none();
  if (shortName) return text(found->pw_name ? string_view(found->pw_name) : string_view());
  string_view gecos = found->pw_gecos ? found->pw_gecos : "";
  return text(gecos.substr(0, gecos.find(',')));
}
Fact shortUsername() { return userName(true); }
Fact fullUserName() { return userName(false); }

// PRETTY_HOSTNAME of /etc/machine-info (quotes removed), else the first line of /etc/hostname
// that is not a comment: the two files the method must read, each once, into a stack buffer.
Fact computerName() {
  char buffer[4096];
  ssize_t n = readSmall(AT_FDCWD, "/etc/machine-info", buffer, sizeof buffer);
  for (string_view rest(buffer, n > 0 ? static_cast<size_t>(n) : 0); !rest.empty();) {
    string_view line = trimmed(rest.substr(0, rest.find('\n')), " \t\r");
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
    if (line.substr(0, 16) != "PRETTY_HOSTNAME=") continue;
    string_view value = line.substr(16);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) return text(value);
    break;
  }
  n = readSmall(AT_FDCWD, "/etc/hostname", buffer, sizeof buffer);
  for (string_view rest(buffer, n > 0 ? static_cast<size_t>(n) : 0); !rest.empty();) {
    string_view line = trimmed(rest.substr(0, rest.find('\n')), " \t\r\f\v");
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
    if (!line.empty() && line.front() != '#') return text(line);
  }
  return Fact::none();
}

// One uname system call inside gethostname.
Fact hostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer) != 0) return Fact::none();
  return Fact::bytes(buffer, ::strnlen(buffer, sizeof buffer));
}

// --- processor ------------------------------------------------------------------------------

// The online processors: one open, read and close of the kernel's list (the list changes as
// processors go on and off line; a descriptor may not be kept between calls).
Fact onlineProcessors() {
  char buffer[256];
  ssize_t n = readSmall(AT_FDCWD, "/sys/devices/system/cpu/online", buffer, sizeof buffer - 1);
  if (n <= 0) return Fact::whole(1);
  buffer[n] = '\0';
  long count = 0;
  for (char* at = buffer; *at && *at != '\n';) {
    long first = std::strtol(at, &at, 10), last = first;
    if (*at == '-') last = std::strtol(at + 1, &at, 10);
    count += last - first + 1;
    if (*at == ',') ++at;
  }
  return Fact::whole(count);
}

// One cpufreq figure in kHz, 0 when absent.
long cpufreqKHz(const char* file) {
  char buffer[32];
  string_view value = attribute(AT_FDCWD, file, buffer, sizeof buffer);
  return value.empty() ? 0 : std::strtol(std::string(value).c_str(), nullptr, 10);
}

// The first processor's "cpu MHz", from a 1 KiB read: the kernel formats one processor's record
// for that much. The figure is live, so it is read at each call, and the file is opened each time
// as the method must (a descriptor kept between calls could be closed and reused by the host).
double cpuinfoMHz() {
  char buffer[1024];
  ssize_t n = readSmall(AT_FDCWD, "/proc/cpuinfo", buffer, sizeof buffer - 1);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  const char* line = std::strstr(buffer, "\ncpu MHz");
  const char* colon = line ? std::strchr(line, ':') : nullptr;
  return colon ? std::strtod(colon + 1, nullptr) : 0;
}

// The cpufreq folder of the fastest processor: the policy with the highest cpuinfo_max_freq, the
// lowest-numbered among equals; cpu0's where none gives one; empty without cpufreq.
std::string fastestCpufreq() {
  const char* cpu0 = "/sys/devices/system/cpu/cpu0/cpufreq";
  if (::access(cpu0, F_OK) != 0) return {};
  std::string fastest = cpu0;
  long best = 0, bestNumber = 0;
  if (DIR* dir = ::opendir("/sys/devices/system/cpu/cpufreq")) {
    while (const dirent* e = ::readdir(dir)) {
      if (std::strncmp(e->d_name, "policy", 6) != 0) continue;
      long number = std::strtol(e->d_name + 6, nullptr, 10);
      std::string folder = std::string("/sys/devices/system/cpu/cpufreq/") + e->d_name;
      long kHz = cpufreqKHz((folder + "/cpuinfo_max_freq").c_str());
      if (kHz > best || (kHz == best && kHz > 0 && number < bestNumber)) {
        best = kHz;
        bestNumber = number;
        fastest = folder;
      }
    }
    ::closedir(dir);
  }
  return fastest;
}

long fastestKHz(const char* file) {
  std::string folder = fastestCpufreq();
  return folder.empty() ? 0 : cpufreqKHz((folder + file).c_str());
}

constexpr const char* kCpufreqMax = "/cpuinfo_max_freq";
constexpr const char* kCpufreqMin = "/cpuinfo_min_freq";
constexpr const char* kCpufreqCurrent = "/scaling_cur_freq";

// The nominal clock in whole megahertz, as hertz, by the method's rule: where cpufreq's folder
// is (asked at each call: a driver may come), the fastest policy's maximum, else its current
// figure; else /proc/cpuinfo. The floor: one access, the policies' maxima and at most one more
// attribute read, or one pread.
Fact clockHz() {
  double hz = 0;
  std::string folder = fastestCpufreq();
  if (!folder.empty()) {
    if (long kHz = cpufreqKHz((folder + kCpufreqMax).c_str())) hz = kHz * 1000.0;
    else if (long kHz2 = cpufreqKHz((folder + kCpufreqCurrent).c_str())) hz = kHz2 * 1000.0;
  }
  if (hz <= 0) hz = std::round(cpuinfoMHz() * 1e6);
  if (hz <= 0) return Fact::number(-1);
  return Fact::number(std::round(hz / 1e6) * 1e6);
}

Fact currentSpeed() {
  double mhz = 0;
  if (long kHz = fastestKHz(kCpufreqCurrent)) mhz = kHz / 1000.0;
  else mhz = cpuinfoMHz();
  return Fact::whole(static_cast<int64_t>(std::min(std::round(mhz), 32767.0)));
}

Fact speedFrom(const char* file) { return Fact::whole(static_cast<int64_t>(std::round(fastestKHz(file) / 1000.0))); }
Fact maximumSpeed() { return speedFrom(kCpufreqMax); }
Fact minimumSpeed() { return speedFrom(kCpufreqMin); }

// The brand text from CPUID's three brand leaves, read once: they cannot change while the system
// runs, and the method may keep them.
const Fact& keptBrand() {
  static const Fact brand = [] {
#if defined(__i386__) || defined(__x86_64__)
    unsigned r[12] = {};
    unsigned highest = __get_cpuid_max(0x80000000u, nullptr);
    if (highest < 0x80000004u) return Fact::none();
    for (unsigned leaf = 0; leaf < 3; ++leaf)
      __cpuid(0x80000002u + leaf, r[leaf * 4], r[leaf * 4 + 1], r[leaf * 4 + 2], r[leaf * 4 + 3]);
    const char* area = reinterpret_cast<const char*>(r);
    return Fact::bytes(area, ::strnlen(area, 48));
#else
    return Fact::none();  // no CPUID: the plug-in names an ARM processor from /proc/cpuinfo
#endif
  }();
  return brand;
}
Fact brandString() { return keptBrand(); }

// --- identity -------------------------------------------------------------------------------

struct FirmwareIdentity {
  Fact model = Fact::none(), uuid = Fact::none(), serial = Fact::none();
};

// The firmware identity, read once: DMI, else the device tree. It cannot change while the system
// runs, and the method may keep it, so the floor is handing over the kept text.
const FirmwareIdentity& keptIdentity() {
  static const FirmwareIdentity identity = [] {
    FirmwareIdentity id;
    char buffer[256];
    struct stat st {};
    if (::stat("/sys/class/dmi/id", &st) == 0) {
      id.model = text(attribute(AT_FDCWD, "/sys/class/dmi/id/product_name", buffer, sizeof buffer));
      id.uuid = text(attribute(AT_FDCWD, "/sys/class/dmi/id/product_uuid", buffer, sizeof buffer));
      for (size_t i = 0; i < id.uuid.length; ++i) id.uuid.text[i] = static_cast<char>(std::toupper(id.uuid.text[i]));
      id.serial = text(attribute(AT_FDCWD, "/sys/class/dmi/id/product_serial", buffer, sizeof buffer));
    } else {
      id.model = text(attribute(AT_FDCWD, "/proc/device-tree/model", buffer, sizeof buffer));
      id.serial = text(attribute(AT_FDCWD, "/proc/device-tree/serial-number", buffer, sizeof buffer));
    }
    return id;
  }();
  return identity;
}
Fact macModel() { return keptIdentity().model; }
Fact macUUID() { return keptIdentity().uuid; }
Fact macSerial() { return keptIdentity().serial; }

// A folder's entries (not "." or ".."), sorted by name: `sorted` points into `names`.
constexpr size_t kMaxEntries = 256, kMaxName = 64;
struct Entries {
  char names[kMaxEntries][kMaxName];
  const char* sorted[kMaxEntries];
  size_t count = 0;
};
void readEntries(int dir, Entries& e) {
  alignas(8) char buffer[16384];
  e.count = 0;
  long n;
  while ((n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
    for (long at = 0; at < n;) {
      auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_name[0] == '.' || e.count == kMaxEntries || std::strlen(entry->d_name) >= kMaxName) continue;
      std::strcpy(e.names[e.count], entry->d_name);
      e.sorted[e.count] = e.names[e.count];
      ++e.count;
    }
  }
  std::sort(e.sorted, e.sorted + e.count, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

// The serial of one disk of /sys/block: udev's ID_SERIAL_SHORT, else the kernel's attributes.
string_view diskSerial(int block, const char* name, char* buffer, size_t size) {
  char path[kMaxName + 32];
  std::snprintf(path, sizeof path, "%s/dev", name);
  string_view dev = attribute(block, path, buffer, size);
  if (!dev.empty()) {
    char udev[64];
    std::snprintf(udev, sizeof udev, "/run/udev/data/b%.*s", static_cast<int>(dev.size()), dev.data());
    ssize_t n = readSmall(AT_FDCWD, udev, buffer, size);
    string_view data(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    size_t key = data.find("E:ID_SERIAL_SHORT=");
    if (key != string_view::npos && (key == 0 || data[key - 1] == '\n')) {
      string_view serial = data.substr(key + 18);
      serial = trimmed(serial.substr(0, serial.find('\n')));
      if (!serial.empty()) return serial;
    }
  }
  for (const char* file : {"serial", "device/serial"}) {
    std::snprintf(path, sizeof path, "%s/%s", name, file);
    string_view serial = attribute(block, path, buffer, size);
    if (!serial.empty()) return serial;
  }
  std::snprintf(path, sizeof path, "%s/device/vpd_pg80", name);
  ssize_t n = readSmall(block, path, buffer, size);
  if (n > 4) {
    size_t length = (static_cast<unsigned char>(buffer[2]) << 8) | static_cast<unsigned char>(buffer[3]);
    return trimmed(string_view(buffer + 4, std::min(length, static_cast<size_t>(n) - 4)));
  }
  return {};
}

// What the method may keep of a disk: its serial, for as long as its diskseq stays the same; one
// read without a udev record is read again once a record appears.
struct KeptSerial {
  char name[kMaxName] = {};
  char diskseq[32] = {};
  char udev[64] = {};  // the record's path
  bool udevRecord = false;
  Fact serial = Fact::none();
};
KeptSerial keptSerials[kMaxEntries];
size_t keptCount = 0;

// A disk's serial by the method's keeping rule: its diskseq read at each call (the medium may
// change), the kept serial given while it matches and no udev record has appeared since.
Fact keptDiskSerial(int block, const char* name) {
  char path[kMaxName + 32], seq[32];
  std::snprintf(path, sizeof path, "%s/diskseq", name);
  string_view diskseq = attribute(block, path, seq, sizeof seq);
  KeptSerial* kept = nullptr;
  for (size_t i = 0; i < keptCount && !kept; ++i)
    if (std::strcmp(keptSerials[i].name, name) == 0) kept = &keptSerials[i];
  struct stat st {};
  if (kept && !diskseq.empty() && diskseq == kept->diskseq && (kept->udevRecord || ::stat(kept->udev, &st) != 0))
    return kept->serial;
  char buffer[4096];
  Fact serial = text(diskSerial(block, name, buffer, sizeof buffer));
  if (diskseq.empty()) return serial;
  if (!kept && keptCount < kMaxEntries) kept = &keptSerials[keptCount++];
  if (kept) {
    std::snprintf(kept->name, sizeof kept->name, "%s", name);
    std::snprintf(kept->diskseq, sizeof kept->diskseq, "%.*s", static_cast<int>(diskseq.size()), diskseq.data());
    std::snprintf(path, sizeof path, "%s/dev", name);
    string_view dev = attribute(block, path, buffer, sizeof buffer);
    std::snprintf(kept->udev, sizeof kept->udev, "/run/udev/data/b%.*s", static_cast<int>(dev.size()), dev.data());
    kept->udevRecord = ::stat(kept->udev, &st) == 0;
    kept->serial = serial;
  }
  return serial;
}

// The physical disk holding "/": its number's /sys/dev/block link names the disk, or a partition
// inside the disk's folder; a link into /devices/virtual/ is no physical disk (the method then
// looks below device-mapper's slaves, which this machine has none of).
bool rootDisk(int block, char* out, size_t size) {
  struct stat st {};
  if (::stat("/", &st) != 0) return false;
  char path[64], target[512];
  std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
  ssize_t n = ::readlink(path, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  if (std::strstr(target, "/devices/virtual/")) return false;
  char* last = std::strrchr(target, '/');
  if (!last) return false;
  if (::fstatat(block, last + 1, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *last = '\0';
    last = std::strrchr(target, '/');
    if (!last) return false;
  }
  std::snprintf(out, size, "%s", last + 1);
  return true;
}

// The method's order and keeping rule: the root disk first, found from its number without a scan;
// only when it has no serial, the other physical disks of /sys/block by name, fixed before
// removable (a link into /devices/virtual/ marks a virtual one: loop, RAM, zram, device mapper).
Fact firstDiskSerial() {
  int block = ::open("/sys/block", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (block < 0) return Fact::none();
  char root[kMaxName] = {};
  Fact found = rootDisk(block, root, sizeof root) ? keptDiskSerial(block, root) : Fact::none();
  if (found.nil) {
    static Entries disks;
    readEntries(block, disks);
    for (int removable = 0; removable < 2 && found.nil; ++removable)
      for (size_t i = 0; i < disks.count && found.nil; ++i) {
        const char* name = disks.sorted[i];
        char target[512], path[kMaxName + 32], flag[8];
        ssize_t n = ::readlinkat(block, name, target, sizeof target - 1);
        if (n <= 0 || std::strcmp(name, root) == 0) continue;
        target[n] = '\0';
        if (std::strstr(target, "/devices/virtual/")) continue;
        std::snprintf(path, sizeof path, "%s/removable", name);
        if ((attribute(block, path, flag, sizeof flag) == "1") != (removable == 1)) continue;
        found = keptDiskSerial(block, name);
      }
  }
  ::close(block);
  return found;
}

// --- network --------------------------------------------------------------------------------

struct Link {
  int index = 0;
  bool usb = false;
  char name[IFNAMSIZ] = {};
  unsigned char address[6] = {};
};

bool wireless(const Link& link) {
  char path[64];
  struct stat st {};
  for (const char* leaf : {"wireless", "phy80211"}) {
    std::snprintf(path, sizeof path, "/sys/class/net/%s/%s", link.name, leaf);
    if (::stat(path, &st) == 0) return true;
  }
  return false;
}

// One RTM_GETLINK dump. The physical Ethernet interfaces are those of type ARPHRD_ETHER with a
// parent device; the primary one is the lowest index among those not on USB (else among all),
// built-in wired before wireless, which sysfs tells only when more than one contends.
bool primaryAddress(unsigned char out[6]) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  // As the method asks: without the interfaces' traffic counters, most of a dump's cost.
  struct {
    nlmsghdr header;
    ifinfomsg info;
    rtattr maskHeader;
    uint32_t mask;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  request.maskHeader.rta_type = IFLA_EXT_MASK;
  request.maskHeader.rta_len = RTA_LENGTH(sizeof(uint32_t));
  request.mask = RTEXT_FILTER_SKIP_STATS;
  if (::send(fd, &request, sizeof request, 0) < 0) {
    ::close(fd);
    return false;
  }
  static Link links[256];
  size_t count = 0;
  alignas(NLMSG_ALIGNTO) static char buffer[65536];
  for (bool done = false; !done;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != RTM_NEWLINK) continue;
      auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
      if (info->ifi_type != ARPHRD_ETHER || count == std::size(links)) continue;
      Link link;
      link.index = info->ifi_index;
      bool parent = false, sixBytes = false;
      int length = static_cast<int>(IFLA_PAYLOAD(h));
      for (auto* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        const char* value = static_cast<const char*>(RTA_DATA(a));
        if (a->rta_type == IFLA_PARENT_DEV_NAME) parent = true;
        if (a->rta_type == IFLA_PARENT_DEV_BUS_NAME) link.usb = std::strcmp(value, "usb") == 0;
        if (a->rta_type == IFLA_IFNAME) std::snprintf(link.name, sizeof link.name, "%s", value);
        if (a->rta_type == IFLA_ADDRESS && RTA_PAYLOAD(a) == 6) {
          std::memcpy(link.address, value, 6);
          sixBytes = true;
        }
      }
      if (parent && sixBytes) links[count++] = link;
    }
  }
  ::close(fd);
  if (count == 0) return false;
  std::sort(links, links + count,
            [](const Link& a, const Link& b) { return std::tie(a.usb, a.index) < std::tie(b.usb, b.index); });
  size_t group = 1;
  while (group < count && links[group].usb == links[0].usb) ++group;
  const Link* primary = &links[0];
  if (group > 1)
    for (size_t i = 0; i < group; ++i)
      if (!wireless(links[i])) {
        primary = &links[i];
        break;
      }
  std::memcpy(out, primary->address, 6);
  return true;
}

Fact macAddress() {
  unsigned char address[6];
  return primaryAddress(address) ? Fact::bytes(address, 6) : Fact::none();
}

Fact macAddressString() {
  unsigned char a[6];
  if (!primaryAddress(a)) return Fact::none();
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return Fact::bytes(text, 17);
}

// --- the machine identifier -----------------------------------------------------------------

Fact machineId() {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const uint8_t*>("MachineID"), 9);
  const Fact disk = firstDiskSerial();
  const FirmwareIdentity& id = keptIdentity();
  for (const Fact* f : {&disk, &id.serial, &id.model, &keptBrand()})
    if (!f->nil) MD5Update(&context, reinterpret_cast<const uint8_t*>(f->text), f->length);
  uint8_t digest[16];
  MD5Final(digest, &context);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return Fact::bytes(hex, 32);
}

// --- displays and the font ------------------------------------------------------------------

// One scan of /sys/class/drm for connected outputs (card<N>-<connector>); their count. The
// method's one display scan reads no less: the folder and each output's status.
size_t connectedOutputs() {
  int drm = ::open("/sys/class/drm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (drm < 0) return 0;
  static Entries outputs;
  readEntries(drm, outputs);
  size_t connected = 0;
  for (size_t i = 0; i < outputs.count; ++i) {
    const char* name = outputs.sorted[i];
    if (std::strncmp(name, "card", 4) != 0 || !std::strchr(name, '-')) continue;
    char path[kMaxName + 16], status[32];
    std::snprintf(path, sizeof path, "%s/status", name);
    if (attribute(drm, path, status, sizeof status) == "connected") ++connected;
  }
  ::close(drm);
  return connected;
}

// Without a connected output there is no accelerated renderer and no video memory to report;
// with one, the answers need the GL probe and the card's memory, which are not measured here.
Fact acceleratedImaging() { return connectedOutputs() == 0 ? Fact::whole(0) : Fact::none(); }
Fact videoMemory() { return connectedOutputs() == 0 ? Fact::whole(0) : Fact::none(); }

// The name kept, and fontconfig asked again only once its rescan interval has passed, as the
// Carbon library may keep it: fontconfig is the only source of the match.
Fact systemFont() {
  using Clock = std::chrono::steady_clock;
  static FcConfig* config = nullptr;
  static Fact name = Fact::none();
  static Clock::time_point next{};
  Clock::time_point now = Clock::now();
  if (!config || now >= next) {
    if (!config || !FcConfigUptoDate(config)) {
      if (config) FcConfigDestroy(config);
      config = FcInitLoadConfigAndFonts();
    }
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("system-ui"));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* family = nullptr;
    name = Fact::none();
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family) {
      iconv_t cd = iconv_open("MACINTOSH", "UTF-8");
      char* in = reinterpret_cast<char*>(family);
      char* out = name.text;
      size_t inLeft = std::strlen(in), outLeft = 255;
      if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) {
        name.nil = false;
        name.length = static_cast<size_t>(out - name.text);
      }
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    next = now + std::chrono::seconds(std::max(FcConfigGetRescanInterval(config), 1));
  }
  return name;
}

}  // namespace

const Primitive* primitiveFor(const std::string& method) {
  static const std::map<std::string, Primitive> table = {
      {"PhysicalRAM", {"sysinfo() totalram", physicalRam}},
      {"LogicalRAM", {"sysinfo() totalram", logicalRam}},
      {"AvailableRAM", {"sysinfo() freeram", availableRam}},
      {"ShortUsername", {"getpwuid_r", shortUsername}},
      {"UserName", {"getpwuid_r", fullUserName}},
      {"ComputerName", {"open/read machine-info, hostname", computerName}},
      {"HostName", {"gethostname", hostName}},
      {"ProcessorCount", {"open/read of cpu/online", onlineProcessors}},
      {"_CPUCount", {"open/read of cpu/online", onlineProcessors}},
      {"CPUSpeed", {"cpufreq probe + 1 KiB of cpuinfo", clockHz}},
      {"_CPUSpeedHz", {"cpufreq probe + 1 KiB of cpuinfo", clockHz}},
      {"_CurrentProcessorSpeed", {"cpufreq probe + 1 KiB of cpuinfo", currentSpeed}},
      {"_MaximumProcessorSpeed", {"one cpufreq probe", maximumSpeed}},
      {"_MinimumProcessorSpeed", {"one cpufreq probe", minimumSpeed}},
      {"CPUBrandString", {"kept brand string", brandString}},
      {"MacModel", {"kept firmware string", macModel}},
      {"MacSerialNumber", {"kept firmware string", macSerial}},
      {"MacUUID", {"kept firmware string", macUUID}},
      {"HardDiscSerial", {"root disk first, serial kept by diskseq", firstDiskSerial}},
      {"MachineID", {"root disk first + kept identity + MD5", machineId}},
      {"MACAddress", {"one RTM_GETLINK dump, no counters", macAddress}},
      {"MACAddressString", {"one RTM_GETLINK dump, no counters", macAddressString}},
      {"SystemFont", {"kept name, rescan interval", systemFont}},
      {"MacHasHardwareAcceleratedCoreImage", {"one display scan", acceleratedImaging}},
      {"MacVRAMSize", {"one display scan", videoMemory}},
  };
  auto it = table.find(method);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace bench
