/* kvx_floor: the 57 answers of kvx-sysinfo, printed as it prints them, by the cheapest correct
 * calls and nothing else: no bundle, no host emulator, no registry or Core Foundation objects.
 * It is the floor that the whole dump is measured against (scripts/bench.sh), linked dynamically
 * as a host program is. Each fact follows the method's own rules (the root disk first, the
 * dump without traffic counters, cpufreq before /proc/cpuinfo), so a check can hold its output
 * equal to the CLI's apart from the live figures.
 *
 * With method names as arguments it prints those lines alone, in table order. */
#define _GNU_SOURCE
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <iconv.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/version.h>
#include <math.h>
#include <md5.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 17, 0)
// The interface's device and that device's bus, as kernels since 5.16 report them; older headers
// lack the names.
enum { IFLA_PARENT_DEV_NAME = 56, IFLA_PARENT_DEV_BUS_NAME = 57 };
#endif

/* A text answer: `len` bytes of `text`, or nil. */
typedef struct {
  // Nil and empty are one case: text_of turns zero bytes into nil, so a text it returns as not nil
  // has at least one byte.
  int nil;
  // Does not count the zero byte that follows the text; text_of keeps it at 255 or less.
  size_t len;
  char text[256];
} Text;

// Sets only the first byte of the text, so readers must go by nil or len and not look further into
// the array.
static Text nil_text(void) {
  Text t;
  t.nil = 1;
  t.len = 0;
  t.text[0] = 0;
  return t;
}

static Text text_of(const char* s, size_t n) {
  Text t;
  if (n == 0) return nil_text();
  // Leaves one byte of the 256 for the terminator: a source of 300 bytes is kept as its first 255.
  if (n > sizeof t.text - 1) n = sizeof t.text - 1;
  t.nil = 0;
  t.len = n;
  memcpy(t.text, s, n);
  t.text[n] = 0;
  return t;
}

/* At most `size` bytes of a regular file (relative to `dir`); -1 when it cannot be read. */
static ssize_t read_small(int dir, const char* path, char* buffer, size_t size) {
  // O_NONBLOCK keeps the open from waiting if the path turns out to be a pipe, and O_NOCTTY keeps
  // a terminal from becoming the controlling one. An absolute path makes openat ignore `dir`.
  int fd = openat(dir, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  // One read may return less than the file holds, so reading goes on to the end of the file or a
  // full buffer. No terminator is added: callers that scan the result as a string pass one byte
  // less than their buffer and set the zero themselves. A read that fails after the open gives the
  // bytes so far, perhaps 0, and callers treat 0 like -1.
  size_t total = 0;
  ssize_t n;
  while (total < size && (n = read(fd, buffer + total, size - total)) > 0) total += (size_t)n;
  close(fd);
  return (ssize_t)total;
}

// The zero byte counts as a blank because device-tree strings end in one, which would otherwise
// stay in the text.
static int blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

/* A one-line attribute, trimmed of blanks, line ends and zero bytes; its length (0: none). */
static size_t attribute(int dir, const char* path, char* buffer, size_t size, const char** start) {
  // The result is a slice of the caller's own buffer, not a copy, and has no terminator: " AB1\n"
  // gives a length of 3 with *start at the A. It holds only until that buffer is used again, and
  // *start is left untouched when nothing was read.
  ssize_t n = read_small(dir, path, buffer, size);
  if (n <= 0) return 0;
  size_t first = 0, end = (size_t)n;
  while (first < end && blank(buffer[first])) ++first;
  while (end > first && blank(buffer[end - 1])) --end;
  *start = buffer + first;
  return end - first;
}

static Text attribute_text(int dir, const char* path) {
  char buffer[4096];
  const char* s = NULL;
  size_t n = attribute(dir, path, buffer, sizeof buffer, &s);
  // text_of copies the slice, so the result outlives the local buffer.
  return n ? text_of(s, n) : nil_text();
}

/* A whole decimal figure of an attribute; 0 when absent or not a figure. */
static uint64_t decimal(const char* path) {
  char buffer[64];
  const char* s = NULL;
  size_t n = attribute(AT_FDCWD, path, buffer, sizeof buffer, &s);
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    // One character that is not a digit voids the whole figure: "3400 kHz" gives 0, not 3400.
    // Callers take 0 as absent and go on to their next source.
    if (s[i] < '0' || s[i] > '9') return 0;
    value = value * 10 + (uint64_t)(s[i] - '0');
  }
  return value;
}

/* ---- the processor -------------------------------------------------------------------------- */

#define CPUFREQ "/sys/devices/system/cpu/cpu0/cpufreq"

/* The first processor's "cpu MHz": 1 KiB of /proc/cpuinfo holds its record. */
static double cpuinfo_mhz(void) {
  char buffer[1025];
  ssize_t n = read_small(AT_FDCWD, "/proc/cpuinfo", buffer, sizeof buffer - 1);
  if (n <= 0) return 0;
  buffer[n] = 0;
  for (char* line = buffer; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
    if (strncmp(line, "cpu MHz", 7) != 0) continue;
    char* colon = strchr(line, ':');
    // strchr looks past the end of the line, so a colon found after the newline belongs to another
    // field, whose value must not be taken for the clock.
    if (!colon || (strchr(line, '\n') && colon > strchr(line, '\n'))) return 0;
    char* end = NULL;
    double mhz = strtod(colon + 1, &end);
    // strtod also accepts "inf" and "nan", and returns 0 when it finds no number; all of these
    // become 0, the one mark for no figure.
    return isfinite(mhz) && mhz > 0 ? mhz : 0;
  }
  return 0;
}

/* The clock in hertz: cpufreq's maximum, else its current figure, else /proc/cpuinfo; else -1. */
static double clock_hz(void) {
  uint64_t hz = 0;
  // One test of the folder spares two failing opens on a machine without cpufreq, where
  // /proc/cpuinfo is the source.
  if (access(CPUFREQ, F_OK) == 0) {
    uint64_t khz = decimal(CPUFREQ "/cpuinfo_max_freq");
    if (!khz) khz = decimal(CPUFREQ "/scaling_cur_freq");
    // cpufreq reports kilohertz, so 3400000 becomes 3400000000 Hz.
    if (khz) hz = khz * 1000;
  }
  if (!hz) {
    double mhz = cpuinfo_mhz();
    if (mhz <= 0) return -1;
    hz = (uint64_t)round(mhz * 1e6);
  }
  // Rounds to whole megahertz in integer arithmetic, half upwards: 2599999000 Hz is 2599 MHz with
  // a rest of 999000, so the answer is 2600000000. A reading of 2595.124 MHz ends as 2595000000.
  return (double)(hz / 1000000 + (hz % 1000000 >= 500000)) * 1e6;
}

// Rounds to the nearest megahertz and caps before the cast, so a huge double never reaches the
// conversion to long: 2595.6 gives 2596, and 40000 gives 32767.
static long speed_mhz(double mhz) {
  double r = round(mhz);
  return r >= 32767 ? 32767 : (long)r;
}
static long current_speed(void) {
  // The current figure of cpufreq goes first, in kilohertz: 800123 becomes 800.123 and then 800.
  // When it is 0 or absent /proc/cpuinfo decides, and if that has none either the speed is 0.
  uint64_t khz = decimal(CPUFREQ "/scaling_cur_freq");
  return speed_mhz(khz ? (double)khz / 1000.0 : cpuinfo_mhz());
}
// Has no second source: a missing file reads as 0, which print_speed shows as a bare 0 without a
// unit.
static long cpufreq_speed(const char* file) { return speed_mhz((double)decimal(file) / 1000.0); }

/* The online processors, as the kernel lists them; 1 when the list cannot be read. */
static long online_processors(void) {
  char buffer[4097];
  ssize_t n = read_small(AT_FDCWD, "/sys/devices/system/cpu/online", buffer, sizeof buffer - 1);
  if (n <= 0) return 1;
  buffer[n] = 0;
  long count = 0;
  for (char* at = buffer; *at && *at != '\n';) {
    // strtol moves `at` past the digits it read. For "0-3,6" the first round counts 3 - 0 + 1 = 4
    // and the second, where last stays equal to first, counts 1: five processors.
    long first = strtol(at, &at, 10), last = first;
    if (*at == '-') last = strtol(at + 1, &at, 10);
    count += last - first + 1;
    // Each round steps over a comma, reaches the end or returns, so a character that strtol cannot
    // take does not keep the loop turning in place.
    if (*at == ',') ++at;
    else if (*at && *at != '\n') return 1;
  }
  return count > 0 ? count : 1;
}

static Text brand(void) {
#if defined(__i386__) || defined(__x86_64__)
  // Three leaves of four registers, four bytes each: the 48 bytes of the brand string, laid out in
  // the order the leaves are read.
  unsigned r[12];
  // The highest of the three leaves has to exist before any of them is asked for; a processor
  // without it has no brand string to give.
  if ((unsigned)__get_cpuid_max(0x80000000u, NULL) < 0x80000004u) return nil_text();
  for (unsigned leaf = 0; leaf < 3; ++leaf)
    __cpuid(0x80000002u + leaf, r[leaf * 4], r[leaf * 4 + 1], r[leaf * 4 + 2], r[leaf * 4 + 3]);
  const char* area = (const char*)r;
  // A name that fills all 48 bytes has no zero at its end, hence the bounded length. Blanks inside
  // and around the name are kept, and they go into the machine's digest as they are.
  return text_of(area, strnlen(area, 48));
#else
  return nil_text();
#endif
}

/* ---- names ---------------------------------------------------------------------------------- */

/* The effective user's account name and full name (the first GECOS field), from one look-up. */
static void user_names(Text* short_name, Text* full_name) {
  // The strings of `entry` point into this buffer, so both names are copied out with text_of
  // before it goes out of scope.
  char buffer[16384];
  struct passwd entry, *found = NULL;
  *short_name = *full_name = nil_text();
  // An account that does not exist is reported as success with a null `found`, so both have to be
  // tested; either way the two names stay nil.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return;
  if (found->pw_name) *short_name = text_of(found->pw_name, strlen(found->pw_name));
  // A missing field is treated as an empty one. "Full Name,Room 5" gives "Full Name", while an
  // empty first part gives nil.
  const char* gecos = found->pw_gecos ? found->pw_gecos : "";
  *full_name = text_of(gecos, strcspn(gecos, ","));
}

/* PRETTY_HOSTNAME of /etc/machine-info (its last assignment, quotes removed), else the first line
 * of /etc/hostname that is not a comment. */
static Text computer_name(void) {
  char buffer[65536];
  ssize_t n = read_small(AT_FDCWD, "/etc/machine-info", buffer, sizeof buffer - 1);
  Text pretty = nil_text();
  if (n > 0) {
    buffer[n] = 0;
    // Runs through the whole file without stopping at the first match, since a later assignment
    // replaces an earlier one.
    for (char* line = buffer; line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
      size_t length = strcspn(line, "\n");
      while (length && blank(line[length - 1])) --length;
      // The length is tested after trailing blanks are cut, so that length - 16 below cannot wrap
      // round on a short line.
      if (length < 16 || strncmp(line, "PRETTY_HOSTNAME=", 16) != 0) continue;
      const char* value = line + 16;
      size_t vlen = length - 16;
      // Quotes go only as a matching pair: "\"Box\"" of five bytes becomes the three in between,
      // and a lone quote stays because the length must be at least 2.
      if (vlen >= 2 && (value[0] == '"' || value[0] == '\'') && value[vlen - 1] == value[0]) ++value, vlen -= 2;
      // An empty value makes this nil again, even after an earlier assignment with text, and
      // /etc/hostname then decides.
      pretty = text_of(value, vlen);
    }
  }
  if (!pretty.nil) return pretty;
  // The buffer can be used again here because `pretty` holds a copy and not a slice.
  n = read_small(AT_FDCWD, "/etc/hostname", buffer, sizeof buffer - 1);
  if (n <= 0) return nil_text();
  buffer[n] = 0;
  for (char* line = buffer; line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
    // Trimming moves `line` forward but never beyond this length, so the loop's own search for the
    // next newline still finds the end of the same line.
    size_t length = strcspn(line, "\n");
    while (length && (blank(*line) || *line == '\f' || *line == '\v')) ++line, --length;
    while (length && (blank(line[length - 1]) || line[length - 1] == '\f' || line[length - 1] == '\v')) --length;
    if (length && line[0] != '#') return text_of(line, length);
  }
  return nil_text();
}

static Text host_name(void) {
  char buffer[257] = {0};
  // gethostname need not terminate a name that it cuts short. The 257th byte stays zero, and a
  // name that fills all 256 bytes is taken as cut and answered with nil.
  if (gethostname(buffer, 256) != 0 || strnlen(buffer, 256) == 256) return nil_text();
  return text_of(buffer, strlen(buffer));
}

/* ---- firmware identity ---------------------------------------------------------------------- */

static Text model, serial, uuid;

// Fills the three file-level texts that answer and machine_id read, so it has to run before either
// uses them.
static void identity(void) {
  struct stat st;
  // The presence of the DMI folder decides for all three facts: one attribute that cannot be read
  // there is nil and is not looked up in the device tree. The kernel lets only root read the
  // serial and the UUID, so other users commonly get nil for these two.
  if (stat("/sys/class/dmi/id", &st) == 0) {
    model = attribute_text(AT_FDCWD, "/sys/class/dmi/id/product_name");
    serial = attribute_text(AT_FDCWD, "/sys/class/dmi/id/product_serial");
    uuid = attribute_text(AT_FDCWD, "/sys/class/dmi/id/product_uuid");
    // A nil UUID has length 0, so the loop does not run. Only ASCII letters change, whatever the
    // locale.
    for (size_t i = 0; i < uuid.len; ++i)
      if (uuid.text[i] >= 'a' && uuid.text[i] <= 'z') uuid.text[i] = (char)(uuid.text[i] - 'a' + 'A');
  } else {
    model = attribute_text(AT_FDCWD, "/proc/device-tree/model");
    serial = attribute_text(AT_FDCWD, "/proc/device-tree/serial-number");
    uuid = nil_text();
  }
}

/* ---- disks ---------------------------------------------------------------------------------- */

/* A disk's serial: udev's ID_SERIAL_SHORT, else the kernel's attributes, else SCSI page 0x80. */
static Text disk_serial(int block, const char* name) {
  // One buffer serves each source in turn, large enough for a VPD page of 65535 bytes behind its
  // four-byte header. Every result is copied by text_of before the next read overwrites it.
  char path[600], buffer[65536 + 4];
  const char* s = NULL;
  size_t n;
  snprintf(path, sizeof path, "%s/dev", name);
  if ((n = attribute(block, path, buffer, 64, &s)) > 0) {
    char udev[96];
    // The file is named by device number: "8:0" leads to /run/udev/data/b8:0. The slice has no
    // terminator, hence the precision, and the path must be built before the next read because `s`
    // points into the buffer that it fills.
    snprintf(udev, sizeof udev, "/run/udev/data/b%.*s", (int)n, s);
    ssize_t got = read_small(AT_FDCWD, udev, buffer, sizeof buffer - 1);
    if (got > 0) {
      buffer[got] = 0;
      for (char* line = buffer; line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
        if (strncmp(line, "E:ID_SERIAL_SHORT=", 18) != 0) continue;
        char* v = line + 18;
        size_t length = strcspn(v, "\n");
        while (length && blank(*v)) ++v, --length;
        while (length && blank(v[length - 1])) --length;
        // An empty value does not end the search: later lines, and after them the kernel's
        // attributes, still get their turn.
        if (length) return text_of(v, length);
      }
    }
  }
  static const char* const files[] = {"serial", "device/serial"};
  for (int i = 0; i < 2; ++i) {
    snprintf(path, sizeof path, "%s/%s", name, files[i]);
    if ((n = attribute(block, path, buffer, 4096, &s)) > 0) return text_of(s, n);
  }
  snprintf(path, sizeof path, "%s/device/vpd_pg80", name);
  ssize_t got = read_small(block, path, buffer, sizeof buffer);
  if (got > 4) {
    // Bytes 2 and 3 hold the page's length with the high byte first: 0x00 0x14 means 20 bytes from
    // offset 4. The casts keep a byte of 0x80 or more from turning negative where char is signed.
    size_t length = ((size_t)(unsigned char)buffer[2] << 8) | (unsigned char)buffer[3];
    // The stated length is held to what was really read, since the trimming below looks at the
    // last byte of that range.
    if (length > (size_t)got - 4) length = (size_t)got - 4;
    char* v = buffer + 4;
    while (length && blank(*v)) ++v, --length;
    while (length && blank(v[length - 1])) --length;
    if (length) return text_of(v, length);
  }
  return nil_text();
}

/* Whether /sys/block/NAME is a physical disk: its link does not lead into /devices/virtual/. */
static int physical(int block, const char* name) {
  char target[4096];
  ssize_t n = readlinkat(block, name, target, sizeof target - 1);
  // A name that cannot be read as a link counts as not physical, so its serial is never asked for
  // by the search.
  if (n <= 0) return 0;
  target[n] = 0;
  return strstr(target, "/devices/virtual/") == NULL;
}

/* The disk a link's target names: its last folder when /sys/block has it, else the one before. */
static int disk_of(int block, char* target, char* out, size_t size) {
  // A partition's folder lies inside its disk's: for a target ending in block/sda/sda1 there is no
  // /sys/block/sda1, so the last part is cut off and "sda" is the answer. A target ending in
  // block/dm-0 is in /sys/block itself and is kept. The caller's string may be shortened on the
  // way.
  char* last = strrchr(target, '/');
  if (!last) return 0;
  struct stat st;
  if (fstatat(block, last + 1, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    snprintf(out, size, "%s", last + 1);
    return 1;
  }
  *last = 0;
  char* before = strrchr(target, '/');
  snprintf(out, size, "%s", before ? before + 1 : target);
  return 1;
}

/* The physical disk that holds "/", through at most four layers of virtual disks. */
static int root_disk(int block, char* out, size_t size) {
  struct stat st;
  if (stat("/", &st) != 0) return 0;
  char path[64], target[4096];
  // The link is looked up by the device number of the root file system. Where no block device
  // stands behind it, as with tmpfs or overlay, there is no such link and the answer is 0.
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = 0;
  if (!disk_of(block, target, out, size)) return 0;
  // Each round either accepts the disk or goes down to one it is built on. For a volume on an
  // encrypted partition: dm-1 is virtual and leads to dm-0, dm-0 is virtual and leads to sda3,
  // which disk_of turns into sda, and sda is physical. The bound ends the walk on deeper stacks.
  for (int depth = 0; depth < 4; ++depth) {
    if (physical(block, out)) return 1;
    char slaves[600];
    snprintf(slaves, sizeof slaves, "%s/slaves", out);
    int fd = openat(block, slaves, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : NULL;
    if (!dir) {
      // fdopendir takes the descriptor over only when it succeeds, so after a failure it has to be
      // closed here.
      if (fd >= 0) close(fd);
      return 0;
    }
    // readdir promises no order. Taking the lowest name makes an array over sda1 and sdb1 lead to
    // sda1 whichever entry comes first.
    char first[256] = "";
    for (struct dirent* e; (e = readdir(dir));)
      if (e->d_name[0] != '.' && (!first[0] || strcmp(e->d_name, first) < 0))
        snprintf(first, sizeof first, "%s", e->d_name);
    // The link is read relative to the open folder, so this has to happen before closedir.
    n = first[0] ? readlinkat(dirfd(dir), first, target, sizeof target - 1) : -1;
    closedir(dir);
    if (n <= 0) return 0;
    target[n] = 0;
    if (!disk_of(block, target, out, size)) return 0;
  }
  return 0;
}

// The array's elements are strings, so qsort passes pointers to them and one more level has to be
// taken off.
static int by_name(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

/* The first physical disk with a serial: the root disk, then the fixed ones by name, then the
 * removable ones. */
static Text first_disk_serial(void) {
  int block = open("/sys/block", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (block < 0) return nil_text();
  char root[256] = "";
  Text found = nil_text();
  // The root disk is asked whether or not it is removable; the search below starts only when it
  // has no serial or was not found.
  if (root_disk(block, root, sizeof root)) found = disk_serial(block, root);
  if (found.nil) {
    // closedir closes the descriptor it was given, and `block` is still needed for the attributes,
    // so the folder is read through a duplicate.
    DIR* dir = fdopendir(dup(block));
    char* names[1024];
    // Counts the copies made with strdup. They are needed because a later readdir may overwrite an
    // entry's name, and each is freed at the end.
    size_t count = 0;
    for (struct dirent* e; dir && (e = readdir(dir)) && count < 1024;)
      if (e->d_name[0] != '.' && strcmp(e->d_name, root) != 0) names[count++] = strdup(e->d_name);
    if (dir) closedir(dir);
    qsort(names, count, sizeof *names, by_name);
    // Walks the same sorted list twice, fixed disks in round 0 and removable ones in round 1, and
    // stops at the first serial. With sda removable and sdb fixed, sdb is asked before sda.
    for (int removable = 0; removable < 2 && found.nil; ++removable)
      for (size_t i = 0; i < count && found.nil; ++i) {
        if (!physical(block, names[i])) continue;
        char path[600], flag[8];
        const char* s = NULL;
        snprintf(path, sizeof path, "%s/removable", names[i]);
        size_t n = attribute(block, path, flag, sizeof flag, &s);
        // Only a lone "1" means removable, so a disk whose attribute is missing is taken with the
        // fixed ones.
        if ((n == 1 && s[0] == '1') == removable) found = disk_serial(block, names[i]);
      }
    for (size_t i = 0; i < count; ++i) free(names[i]);
  }
  close(block);
  return found;
}

static Text machine_id(const Text* disk, const Text* cpu) {
  MD5_CTX context;
  MD5Init(&context);
  // The digest covers this prefix and then disk serial, machine serial, model and processor brand,
  // in that order and without separators. A change to the order, the prefix or the trimming of any
  // part changes the identifier of every machine.
  MD5Update(&context, (const uint8_t*)"MachineID", 9);
  // `serial` and `model` are read from the file-level texts, so identity() must have run. A nil
  // part adds nothing: with all four nil the digest is that of the prefix alone.
  const Text* parts[] = {disk, &serial, &model, cpu};
  for (int i = 0; i < 4; ++i)
    if (!parts[i]->nil) MD5Update(&context, (const uint8_t*)parts[i]->text, parts[i]->len);
  uint8_t digest[16];
  MD5Final(digest, &context);
  char hex[33];
  // Two digits and a terminator each time, the terminator being overwritten by the next pair; the
  // last one lands in the 33rd byte.
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return text_of(hex, 32);
}

/* ---- the network ---------------------------------------------------------------------------- */

typedef struct {
  // `usb` is 1 when the parent device sits on the USB bus, and it outranks the index in the sort.
  int index, usb;
  char name[IFNAMSIZ];
  unsigned char address[6];
} Link;

static int wireless(const Link* link) {
  char path[96];
  struct stat st;
  snprintf(path, sizeof path, "/sys/class/net/%s/wireless", link->name);
  if (stat(path, &st) == 0) return 1;
  snprintf(path, sizeof path, "/sys/class/net/%s/phy80211", link->name);
  return stat(path, &st) == 0;
}

// Interfaces off USB come first, then the lower index: index 5 on PCI sorts before index 2 on USB.
static int by_index(const void* a, const void* b) {
  const Link *x = a, *y = b;
  if (x->usb != y->usb) return x->usb - y->usb;
  return x->index - y->index;
}

/* One RTM_GETLINK dump without the traffic counters: the physical Ethernet interfaces (a parent
 * device, a six-byte address); the primary one is the lowest index not on USB, wired before
 * wireless where more than one contends. */
static int primary_address(unsigned char out[6]) {
  // Non-blocking, so an empty socket shows as EAGAIN and the wait is left to poll, which has a
  // limit.
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return 0;
  // The message as the kernel reads it: header, link record and one attribute with a 32-bit value.
  // The parts are 16, 16, 4 and 4 bytes and leave no gaps, so sizeof, 40, is also the message's
  // length.
  struct {
    struct nlmsghdr header;
    struct ifinfomsg info;
    struct rtattr mask_header;
    uint32_t mask;
  } request;
  memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  request.mask_header.rta_type = IFLA_EXT_MASK;
  request.mask_header.rta_len = RTA_LENGTH(sizeof(uint32_t));
  // Asks the kernel to leave the counters out of each record, which makes the dump smaller and
  // cheaper.
  request.mask = RTEXT_FILTER_SKIP_STATS;
  if (send(fd, &request, sizeof request, 0) < 0) {
    close(fd);
    return 0;
  }
  static Link links[256];
  size_t count = 0;
  // Aligned because the message headers are read in place through a cast pointer.
  static char buffer[32768] __attribute__((aligned(8)));
  for (int done = 0; !done;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {fd, POLLIN, 0};
      // After a second of silence the wait ends, and whatever links have arrived by then are still
      // used.
      if (poll(&p, 1, 1000) <= 0) break;
      continue;
    }
    if (n <= 0) break;
    // One datagram carries several messages, and NLMSG_NEXT takes each one's length off `n`. The
    // dump may span many datagrams, so the outer loop goes on until a done or error message.
    for (struct nlmsghdr* h = (struct nlmsghdr*)buffer; NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = 1;
        break;
      }
      if (h->nlmsg_type != RTM_NEWLINK) continue;
      struct ifinfomsg* info = NLMSG_DATA(h);
      // Wi-Fi interfaces in ordinary use also report the Ethernet type, so they pass here and are
      // told apart later by wireless(). The count guards the end of the array.
      if (info->ifi_type != ARPHRD_ETHER || count == 256) continue;
      Link link;
      memset(&link, 0, sizeof link);
      link.index = info->ifi_index;
      int parent = 0, six = 0;
      int length = (int)IFLA_PAYLOAD(h);
      for (struct rtattr* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        const char* value = RTA_DATA(a);
        // Only the presence of a parent counts: loopback, bridges and other purely virtual
        // interfaces have none and drop out.
        if (a->rta_type == IFLA_PARENT_DEV_NAME) parent = 1;
        if (a->rta_type == IFLA_PARENT_DEV_BUS_NAME) link.usb = strcmp(value, "usb") == 0;
        if (a->rta_type == IFLA_IFNAME) snprintf(link.name, sizeof link.name, "%s", value);
        // The address length is checked before the copy, since the array holds just six bytes.
        if (a->rta_type == IFLA_ADDRESS && RTA_PAYLOAD(a) == 6) {
          memcpy(link.address, value, 6);
          six = 1;
        }
      }
      if (parent && six) links[count++] = link;
    }
  }
  close(fd);
  if (count == 0) return 0;
  qsort(links, count, sizeof *links, by_index);
  // Counts how many links at the front share the first one's kind. If any interface is off USB,
  // the USB ones lie beyond this group; if all are on USB, they form the group.
  size_t group = 1;
  while (group < count && links[group].usb == links[0].usb) ++group;
  // The lowest index is the answer unless a wired one replaces it. With wlan0 at index 3 and eth0
  // at 4 on PCI, and a USB adapter at 2, the group is wlan0 and eth0, and eth0 wins. A group of
  // wireless links alone keeps its first.
  const Link* primary = &links[0];
  // With a single contender the choice is already made, so sysfs is not asked.
  if (group > 1)
    for (size_t i = 0; i < group; ++i)
      if (!wireless(&links[i])) {
        primary = &links[i];
        break;
      }
  memcpy(out, primary->address, 6);
  return 1;
}

/* ---- displays, the GL test and the font ---------------------------------------------------- */

/* The connected DRM outputs (card<N>-<connector>); the video memory of the last one whose card
 * reports it. */
static int connected_outputs(int64_t* vram) {
  int drm = open("/sys/class/drm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = drm >= 0 ? fdopendir(drm) : NULL;
  if (!dir) {
    if (drm >= 0) close(drm);
    return 0;
  }
  // Holds outputs such as "card0-HDMI-A-1"; the plain "card0" has no hyphen and is passed over.
  char* names[256];
  size_t count = 0;
  for (struct dirent* e; (e = readdir(dir)) && count < 256;)
    if (strncmp(e->d_name, "card", 4) == 0 && strchr(e->d_name, '-')) names[count++] = strdup(e->d_name);
  // Sorted so that "the last one" with a memory figure means the last by name and not by folder
  // order.
  qsort(names, count, sizeof *names, by_name);
  int connected = 0;
  for (size_t i = 0; i < count; ++i) {
    char path[600], status[32];
    const char* s = NULL;
    snprintf(path, sizeof path, "%s/status", names[i]);
    size_t n = attribute(dirfd(dir), path, status, sizeof status, &s);
    // The whole word is compared, so "disconnected", which ends in the same nine letters, does not
    // match.
    if (n == 9 && memcmp(s, "connected", 9) == 0) {
      ++connected;
      // The card is the part before the first hyphen: "card0-HDMI-A-1" gives
      // "card0/device/mem_info_vram_total".
      snprintf(path, sizeof path, "%.*s/device/mem_info_vram_total", (int)strcspn(names[i], "-"), names[i]);
      char figure[64];
      n = attribute(dirfd(dir), path, figure, sizeof figure, &s);
      uint64_t bytes = 0;
      int ok = n > 0;
      // One character that is not a digit clears `ok` for good; the sum goes on but is then not
      // used.
      for (size_t k = 0; k < n; ++k) ok = ok && s[k] >= '0' && s[k] <= '9', bytes = bytes * 10 + (uint64_t)(s[k] - '0');
      // Written only for a positive figure, so the caller has to set *vram beforehand to what it
      // wants when no card reports one.
      if (ok && bytes) *vram = (int64_t)bytes;
    }
  }
  for (size_t i = 0; i < count; ++i) free(names[i]);
  closedir(dir);
  return connected;
}

/* Whether a render node of a hardware driver exists: without one EGL could offer nothing but a
 * software rasteriser. */
static int hardware_render_node(void) {
  DIR* dir = opendir("/sys/class/drm");
  if (!dir) return 0;
  int found = 0;
  for (struct dirent* e; !found && (e = readdir(dir));) {
    if (strncmp(e->d_name, "renderD", 7) != 0) continue;
    char path[600], target[4096];
    snprintf(path, sizeof path, "/sys/class/drm/%s/device/driver", e->d_name);
    ssize_t n = readlink(path, target, sizeof target - 1);
    // A node without a driver link is skipped, and the next one may still qualify.
    if (n <= 0) continue;
    target[n] = 0;
    const char* driver = strrchr(target, '/') ? strrchr(target, '/') + 1 : target;
    // vgem and vkms are the kernel's own virtual drivers, with no graphics hardware behind them.
    found = strcmp(driver, "vgem") != 0 && strcmp(driver, "vkms") != 0;
  }
  closedir(dir);
  return found;
}

/* The GL test where it needs EGL: a context of an accelerated renderer offering fragment
 * programs, through a device of EGL's own or the surfaceless platform. */
static int accelerated_imaging_egl(void) {
  // Opened at run time and not linked, so the program also starts on a machine without EGL, where
  // the answer is simply 0.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return 0;
  typedef void* (*GetProc)(const char*);
  GetProc get = (GetProc)dlsym(egl, "eglGetProcAddress");
  if (!get) return 0;
  typedef void* (*PlatformDisplay)(unsigned, void*, const int*);
  typedef unsigned (*Init)(void*, int*, int*);
  typedef unsigned (*Bind)(unsigned);
  typedef unsigned (*Choose)(void*, const int*, void**, int, int*);
  typedef void* (*Create)(void*, void*, void*, const int*);
  typedef unsigned (*Current)(void*, void*, void*, void*);
  typedef unsigned (*Destroy)(void*, void*);
  typedef unsigned (*Terminate)(void*);
  typedef const unsigned char* (*GetString)(unsigned);
  PlatformDisplay platform = (PlatformDisplay)get("eglGetPlatformDisplayEXT");
  Init init = (Init)get("eglInitialize");
  Bind bind = (Bind)get("eglBindAPI");
  Choose choose = (Choose)get("eglChooseConfig");
  Create create = (Create)get("eglCreateContext");
  Current current = (Current)get("eglMakeCurrent");
  Destroy destroy = (Destroy)get("eglDestroyContext");
  Terminate terminate = (Terminate)get("eglTerminate");
  GetString get_string = (GetString)get("glGetString");
  // Every entry is checked before the first is used, so nothing has to be undone on this way out.
  if (!platform || !init || !bind || !choose || !create || !current || !destroy || !terminate || !get_string) return 0;
  void* display = platform(0x31DD /* EGL_PLATFORM_SURFACELESS_MESA */, NULL, NULL);
  int major, minor, answer = 0;
  if (!display || !init(display, &major, &minor)) return 0;
  const int wanted[] = {0x3040, 0x0008, 0x3027, 0x3038, 0x3038};
  void* config = NULL;
  int configs = 0;
  // A choice can succeed with no match at all, so the number of configurations is tested besides
  // the result.
  if (bind(0x30A2) && choose(display, wanted, &config, 1, &configs) && configs == 1) {
    void* context = create(display, config, NULL, NULL);
    // The context is bound without any surface, as there is no window. A GL string can be asked
    // for only while a context is current.
    if (context && current(display, NULL, NULL, context)) {
      const char* renderer = (const char*)get_string(0x1F01);
      const char* extensions = (const char*)get_string(0x1F03);
      // The strings are examined here, while the context is still current. The three names are
      // those of Mesa's software renderers, any of which makes the answer 0.
      answer = renderer && !strstr(renderer, "llvmpipe") && !strstr(renderer, "softpipe") &&
               !strstr(renderer, "swrast") && extensions && strstr(extensions, "GL_ARB_fragment_program") != NULL;
      // Releasing the context first lets the destruction take effect at once; a context that is
      // still current would only be marked for it.
      current(display, NULL, NULL, NULL);
    }
    if (context) destroy(display, context);
  }
  terminate(display);
  return answer;
}

/* The family fontconfig matches for "system-ui", as Mac Roman would hold it: ASCII as it is, any
 * other character through iconv, '?' where Mac Roman lacks it. */
/* Kept, as a program that exits keeps it: fontconfig is not torn down. A leak checker, where one
 * runs, is told not to count what fontconfig sets up and keeps. */
static FcConfig* config;
// Weak, so their addresses are null when no leak checker is linked in, and system_font tests them
// before calling.
extern void __lsan_disable(void) __attribute__((weak));
extern void __lsan_enable(void) __attribute__((weak));

static Text system_font(void) {
  if (__lsan_disable) __lsan_disable();
  config = FcInitLoadConfigAndFonts();
  // Turned on again right after the load, so that allocations made later are still checked.
  if (__lsan_enable) __lsan_enable();
  if (!config) return nil_text();
  FcPattern* pattern = FcNameParse((const FcChar8*)"system-ui");
  // Both substitutions have to come before the match: the first applies the configured rules,
  // which can give "system-ui" its real families, and the second fills in what the pattern leaves
  // open.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  // Points into `match`, so the name is copied before that pattern is destroyed.
  FcChar8* family = NULL;
  Text name = nil_text();
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family) {
    size_t length = strlen((const char*)family);
    int ascii = 1;
    for (size_t i = 0; i < length; ++i) ascii = ascii && family[i] < 0x80;
    // ASCII is the same in both encodings, so the usual family name needs no converter.
    if (ascii) {
      name = text_of((const char*)family, length);
    } else {
      // There and back: the first converter reduces the name to what Mac Roman can hold, and the
      // second makes it UTF-8 again for printing.
      iconv_t to = iconv_open("MACINTOSH//TRANSLIT", "UTF-8"), back = iconv_open("UTF-8", "MACINTOSH");
      // Three bytes of UTF-8 are enough for any Mac Roman character, so the way back has room for
      // all 255.
      char mac[256], utf8[256 * 3 + 1];
      char *in = (char*)family, *out = mac;
      size_t in_left = length, out_left = sizeof mac - 1;
      // A failed conversion, for instance of a name too long for `mac`, leaves the answer nil
      // rather than part of a name.
      if (to != (iconv_t)-1 && back != (iconv_t)-1 && iconv(to, &in, &in_left, &out, &out_left) != (size_t)-1) {
        char* src = mac;
        char* dst = utf8;
        size_t src_left = (size_t)(out - mac), dst_left = sizeof utf8 - 1;
        if (iconv(back, &src, &src_left, &dst, &dst_left) != (size_t)-1) name = text_of(utf8, (size_t)(dst - utf8));
      }
      if (to != (iconv_t)-1) iconv_close(to);
      if (back != (iconv_t)-1) iconv_close(back);
    }
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return name;
}

/* ---- printing -------------------------------------------------------------------------------- */

/* kvx-sysinfo's layout: answers from column 36 (a declaration of up to 34 columns and two spaces)
   in lines of 80 columns. */
enum { ANSWER_COLUMN = 36, LINE_WIDTH = 80 };

/* The columns of UTF-8 text: its bytes that do not continue a character. */
static size_t columns_of(const char* s, size_t n) {
  size_t columns = 0;
  // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 counts, A9 masked with C0 gives 80
  // and does not, so the letter takes one column.
  for (size_t i = 0; i < n; ++i) columns += ((unsigned char)s[i] & 0xC0) != 0x80;
  return columns;
}

static void pad(size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) putchar(' ');
}

/* `text` broken at spaces into lines of at most LINE_WIDTH columns, the first line counted from
   column `indent` and the others indented to it, as kvx-sysinfo wraps. */
static void print_wrapped(const char* text, size_t indent) {
  // The caller has already brought the output to its starting place; this only keeps count from
  // there.
  size_t column = indent;
  int empty = 1;
  for (const char* p = text; *p;) {
    const char* space = strchr(p, ' ');
    size_t n = space ? (size_t)(space - p) : strlen(p);
    // A run of spaces yields words of length 0, which are skipped, so the run comes out as a
    // single space.
    if (n) {
      size_t w = columns_of(p, n);
      // The extra 1 is the space before the word. From column 70 a word of 9 ends exactly at 80
      // and stays; one of 10 moves to the next line. The first word on a line is printed whatever
      // its width, so a word is never split.
      if (!empty && column + 1 + w > LINE_WIDTH) {
        putchar('\n');
        pad(0, indent);
        column = indent;
        empty = 1;
      }
      if (!empty) putchar(' '), ++column;
      fwrite(p, 1, n, stdout);
      column += w;
      empty = 0;
    }
    // Steps over the space only when there was one, so that the pointer stops at the terminator
    // after the last word.
    p += n + (space != NULL);
  }
}

static void print_declaration(const char* declaration) {
  size_t length = strlen(declaration);
  // "CPUSpeed as double" has 18 columns and gets 18 spaces. At 34 columns the two spaces just fit;
  // a longer declaration, such as that of MacHasHardwareAcceleratedCoreImage with 45, takes lines
  // of its own and its answer starts below at the same column.
  if (length + 2 <= ANSWER_COLUMN) {
    fputs(declaration, stdout);
    pad(length, ANSWER_COLUMN);
    return;
  }
  print_wrapped(declaration, 4);
  putchar('\n');
  pad(0, ANSWER_COLUMN);
}

static void print_text(const Text* t) {
  if (t->nil) {
    puts("nil");
    return;
  }
  // At worst each byte becomes four characters, as in \x07, and the two quotes and the terminator
  // make three more.
  char* shown = malloc(4 * t->len + 3);
  if (!shown) return (void)puts("nil");
  size_t n = 0;
  shown[n++] = '"';
  for (size_t i = 0; i < t->len; ++i) {
    // Unsigned, so the bytes of UTF-8 characters lie above 0x7F and pass unchanged; as negative
    // values they would fall under the test for control characters.
    unsigned char c = (unsigned char)t->text[i];
    if (c == '\\' || c == '"') n += (size_t)sprintf(shown + n, "\\%c", c);
    else if (c == '\t') n += (size_t)sprintf(shown + n, "\\t");
    else if (c == '\n') n += (size_t)sprintf(shown + n, "\\n");
    else if (c == '\r') n += (size_t)sprintf(shown + n, "\\r");
    else if (c < 0x20 || c == 0x7F) n += (size_t)sprintf(shown + n, "\\x%02X", c);
    else shown[n++] = (char)c;
  }
  shown[n++] = '"';
  // Both ways of printing below stop at a zero byte. A zero inside the text has already become
  // \x00, so this is the only one.
  shown[n] = '\0';
  /* Longer than the room after the column: wrapped at spaces, each line at the column. */
  if (ANSWER_COLUMN + columns_of(shown, n) <= LINE_WIDTH) fputs(shown, stdout);
  else print_wrapped(shown, ANSWER_COLUMN);
  putchar('\n');
  free(shown);
}

/* The unit the CLI shows beside a positive figure: hertz, megahertz, bytes, or bytes that a 32-bit
   count clamps. */
enum Unit { NO_UNIT, HZ, MHZ, BYTES, CLAMPED_BYTES };

/* `value` with at most `decimals` decimals, trailing zeros dropped: 2.596, 4, 23.53. */
static void print_trimmed(double value, int decimals) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", decimals, value);
  // Zeros are cut only behind a decimal point: "4.000" becomes "4.", then "4", while "100" printed
  // without decimals must keep its zeros.
  if (strchr(buf, '.')) {
    char* end = buf + strlen(buf) - 1;
    while (*end == '0') *end-- = '\0';
    if (*end == '.') *end = '\0';
  }
  fputs(buf, stdout);
}

static void print_unit(double value, enum Unit unit) {
  // Failure marks such as -1, and a figure of 0, are printed without a unit.
  if (unit == NO_UNIT || !isfinite(value) || value <= 0) return;
  fputs(" (", stdout);
  // Megahertz are turned into hertz so that one scale serves both: 2596 becomes 2596000000, falls
  // in the GHz step and prints as "2.596 GHz".
  if (unit == MHZ) value *= 1e6;
  if (unit == HZ || unit == MHZ) {
    static const char* const names[] = {"Hz", "kHz", "MHz", "GHz"};
    int u = value >= 1e9 ? 3 : value >= 1e6 ? 2 : value >= 1e3 ? 1 : 0;
    print_trimmed(value / pow(1e3, u), u ? 3 : 0);
    printf(" %s)", names[u]);
    return;
  }
  // This is the largest 32-bit count, the value at which LogicalRAM is cut off. A double holds it
  // exactly, so the comparison for equality is sound.
  if (unit == CLAMPED_BYTES && value == 4294967295.0) {
    fputs("the 32-bit clamp: 4 GiB or more)", stdout);
    return;
  }
  static const char* const names[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
  // The step reached by dividing: 17179869184 bytes are divided three times and print as "16 GiB".
  // The last name in the list ends the division for larger values.
  int u = 0;
  while (value >= 1024 && u < 5) value /= 1024, ++u;
  print_trimmed(value, u ? 2 : 0);
  printf(" %s)", names[u]);
}

static void print_double(double value, enum Unit unit) {
  // Below 2 to the power of 53 every whole number has an exact double, so it can be printed
  // without an exponent. Other values get 17 digits, enough to read the same double back.
  if (value == floor(value) && fabs(value) < 9007199254740992.0) printf("%.0f", value);
  else printf("%.17g", value);
  print_unit(value, unit);
  putchar('\n');
}

static void print_speed(long mhz) {
  printf("%ld", mhz);
  print_unit((double)mhz, MHZ);
  putchar('\n');
}

typedef struct {
  const char* declaration;
  // Compared with the command line by main and with the branches in answer, so a spelling changed
  // here has to change there as well.
  const char* name;
  // Already in printed form, quotes included, as it does not pass through print_text. NULL sends
  // the row through the branches of answer.
  const char* fixed; /* the answer that Linux fixes, printed as it is */
} Row;

// The order of the rows is the order of the output.
static const Row rows[] = {
    {"BusSpeed as double", "BusSpeed", "-1"},
    {"CPUSpeed as double", "CPUSpeed", NULL},
    {"WindowsAero as boolean", "WindowsAero", "false"},
    {"isLeopard as boolean", "isLeopard", "false"},
    {"isSnowLeopard as boolean", "isSnowLeopard", "false"},
    {"isLion as boolean", "isLion", "false"},
    {"isMountainLion as boolean", "isMountainLion", "false"},
    {"Is64bitWindows as boolean", "Is64bitWindows", "false"},
    {"PhysicalRAM as double", "PhysicalRAM", NULL},
    {"AvailableRAM as double", "AvailableRAM", NULL},
    {"LogicalRAM as double", "LogicalRAM", NULL},
    {"ShortUsername as string", "ShortUsername", NULL},
    {"UserName as string", "UserName", NULL},
    {"ComputerName as string", "ComputerName", NULL},
    {"HostName as string", "HostName", NULL},
    {"DomainName as string", "DomainName", "nil"},
    {"OSVersionString as string", "OSVersionString", "\"Mac OS X 0\""},
    {"OSName as string", "OSName", "\"Mac OS X\""},
    {"MacMajorVersion as integer", "MacMajorVersion", "0"},
    {"MacMinorVersion as integer", "MacMinorVersion", "0"},
    {"MacBugFixVersion as integer", "MacBugFixVersion", "0"},
    {"WinMajorVersion as integer", "WinMajorVersion", "0"},
    {"WinMinorVersion as integer", "WinMinorVersion", "0"},
    {"WinBuildNumber as integer", "WinBuildNumber", "0"},
    {"WinPlatformId as integer", "WinPlatformId", "0"},
    {"WinServicePackMajor as integer", "WinServicePackMajor", "0"},
    {"WinServicePackMinor as integer", "WinServicePackMinor", "0"},
    {"WinSuiteMask as integer", "WinSuiteMask", "0"},
    {"WinProductType as integer", "WinProductType", "0"},
    {"WinCSDVersion as string", "WinCSDVersion", "nil"},
    {"WinProductKey as string", "WinProductKey", "nil"},
    {"WinProductKey(path as string, name as string, keyStartIndex as integer = 52) as string",
     "WinProductKey(path, name, keyStartIndex)", "nil"},
    {"MacSerialNumber as string", "MacSerialNumber", NULL},
    {"MacModel as string", "MacModel", NULL},
    {"MacUUID as string", "MacUUID", NULL},
    {"SystemFont as string", "SystemFont", NULL},
    {"MacVRAMSize as Int64", "MacVRAMSize", NULL},
    {"MacHasHardwareAcceleratedCoreImage as boolean", "MacHasHardwareAcceleratedCoreImage", NULL},
    {"MACAddress as string", "MACAddress", NULL},
    {"MACAddressString as string", "MACAddressString", NULL},
    {"ProcessorCount as integer", "ProcessorCount", NULL},
    {"isWindows2000 as Boolean", "isWindows2000", "false"},
    {"isWindowsXP as Boolean", "isWindowsXP", "false"},
    {"isWindowsVista as Boolean", "isWindowsVista", "false"},
    {"isWindows7 as Boolean", "isWindows7", "false"},
    {"isWindows8 as Boolean", "isWindows8", "false"},
    {"isMacOSX as Boolean", "isMacOSX", "true"},
    {"CPUBrandString as string", "CPUBrandString", NULL},
    {"HardDiscSerial as string", "HardDiscSerial", NULL},
    {"MachineID as string", "MachineID", NULL},
    {"_GetCPUName as string", "_GetCPUName", NULL},
    {"_CurrentProcessorSpeed as Integer", "_CurrentProcessorSpeed", NULL},
    {"_MaximumProcessorSpeed as Integer", "_MaximumProcessorSpeed", NULL},
    {"_MinimumProcessorSpeed as Integer", "_MinimumProcessorSpeed", NULL},
    {"_CPUSpeedHz as double", "_CPUSpeedHz", NULL},
    {"_BusSpeed as Integer", "_BusSpeed", "-1"},
    {"_CPUCount as Integer", "_CPUCount", NULL},
};

/* What more than one answer needs, found at most once: the program asks each fact once. */
static int have_identity, have_disk, have_brand, have_mac, have_clock, have_count, have_memory, have_user;
// These values count only once the matching have_ flag is set, which happens after the first
// look-up even when it found nothing, so a failure is not tried again.
static Text disk, cpu_brand, short_user, full_user;
static unsigned char mac[6];
// Keeps a failed search apart from an address, since `mac` alone cannot tell them apart.
static int mac_found;
static double clock_figure;
static long processor_count;
static struct sysinfo memory;
static int memory_read;

static void answer(const Row* row) {
  const char* n = row->name;
  print_declaration(row->declaration);
  if (row->fixed) {
    printf("%s (fixed on Linux)\n", row->fixed);
    return;
  }
  if (!strcmp(n, "CPUSpeed") || !strcmp(n, "_CPUSpeedHz")) {
    if (!have_clock) clock_figure = clock_hz(), have_clock = 1;
    return print_double(clock_figure, HZ);
  }
  if (!strcmp(n, "PhysicalRAM") || !strcmp(n, "AvailableRAM") || !strcmp(n, "LogicalRAM")) {
    if (!have_memory) memory_read = sysinfo(&memory) == 0, have_memory = 1;
    const struct sysinfo info = memory;
    if (!memory_read) return print_double(-1, NO_UNIT);
    // The kernel counts in units of mem_unit bytes. Widening before the multiplication keeps the
    // product from overflowing where unsigned long has 32 bits.
    uint64_t total = (uint64_t)info.totalram * info.mem_unit;
    if (!strcmp(n, "PhysicalRAM")) {
      // Whole mebibytes only: a total of 8000000000 bytes is 7629 MiB and is printed as
      // 7999586304.
      uint64_t mb = total / (1024 * 1024);
      return print_double((double)(mb > UINT32_MAX ? UINT32_MAX : mb) * 1048576.0, BYTES);
    }
    // Cut at the 32-bit maximum: 8 GiB prints as 4294967295, and the unit then says that it is a
    // clamp.
    if (!strcmp(n, "LogicalRAM")) return print_double((double)(total > UINT32_MAX ? UINT32_MAX : total), CLAMPED_BYTES);
    // Free memory alone: what the kernel uses for caches is not counted, though it could be given
    // back.
    return print_double((double)((uint64_t)info.freeram * info.mem_unit), BYTES);
  }
  Text t;
  if (!strcmp(n, "ShortUsername") || !strcmp(n, "UserName")) {
    // One account look-up serves both rows, and the first letter of the name then picks the text.
    if (!have_user) user_names(&short_user, &full_user), have_user = 1;
    t = n[0] == 'S' ? short_user : full_user;
  } else if (!strcmp(n, "ComputerName")) t = computer_name();
  else if (!strcmp(n, "HostName")) t = host_name();
  else if (!strncmp(n, "Mac", 3) &&
           (!strcmp(n + 3, "SerialNumber") || !strcmp(n + 3, "Model") || !strcmp(n + 3, "UUID"))) {
    if (!have_identity) identity(), have_identity = 1;
    t = n[3] == 'S' ? serial : n[3] == 'M' ? model : uuid;
  } else if (!strcmp(n, "SystemFont")) t = system_font();
  else if (!strcmp(n, "MacVRAMSize") || !strcmp(n, "MacHasHardwareAcceleratedCoreImage")) {
    int64_t vram = 0;
    int connected = connected_outputs(&vram);
    if (n[3] == 'V') {
      printf("%lld\n", (long long)vram);
      return;
    }
    // The cheap tests go first, and && stops at the first that fails: EGL is loaded only with a
    // connected output and a hardware render node.
    puts(connected && hardware_render_node() && accelerated_imaging_egl() ? "true" : "false");
    return;
  } else if (!strncmp(n, "MACAddress", 10)) {
    if (!have_mac) mac_found = primary_address(mac), have_mac = 1;
    const unsigned char* a = mac;
    if (!mac_found) {
      puts("nil");
      return;
    }
    // "MACAddress" has ten letters, so a zero at index 10 means the row for the raw bytes; the
    // longer name gets the form with colons.
    if (n[10] == 0) printf("bytes %02X %02X %02X %02X %02X %02X\n", a[0], a[1], a[2], a[3], a[4], a[5]);
    else printf("\"%02X:%02X:%02X:%02X:%02X:%02X\"\n", a[0], a[1], a[2], a[3], a[4], a[5]);
    return;
  } else if (!strcmp(n, "ProcessorCount") || !strcmp(n, "_CPUCount")) {
    if (!have_count) processor_count = online_processors(), have_count = 1;
    printf("%ld\n", processor_count);
    return;
  } else if (!strcmp(n, "CPUBrandString")) {
    if (!have_brand) cpu_brand = brand(), have_brand = 1;
    t = cpu_brand;
  } else if (!strcmp(n, "HardDiscSerial") || !strcmp(n, "MachineID")) {
    if (!have_disk) disk = first_disk_serial(), have_disk = 1;
    if (n[0] == 'H') t = disk;
    else {
      // The digest needs the disk, the firmware identity and the brand. Each is fetched here only
      // if an earlier row has not done so, which makes MachineID work when it is the only row
      // asked for.
      if (!have_identity) identity(), have_identity = 1;
      if (!have_brand) cpu_brand = brand(), have_brand = 1;
      t = machine_id(&disk, &cpu_brand);
    }
  } else if (!strcmp(n, "_GetCPUName")) {
    /* A fixed answer on every processor: "Intel 386" on x86, nil elsewhere. */
#if defined(__i386__) || defined(__x86_64__)
    puts("\"Intel 386\" (fixed on Linux)");
#else
    puts("nil (fixed on Linux)");
#endif
    return;
  } else if (!strcmp(n, "_CurrentProcessorSpeed")) {
    print_speed(current_speed());
    return;
  } else if (!strcmp(n, "_MaximumProcessorSpeed")) {
    print_speed(cpufreq_speed(CPUFREQ "/cpuinfo_max_freq"));
    return;
  } else if (!strcmp(n, "_MinimumProcessorSpeed")) {
    print_speed(cpufreq_speed(CPUFREQ "/cpuinfo_min_freq"));
    return;
  } else {
    // A row with no fixed answer and no branch above prints nil.
    t = nil_text();
  }
  print_text(&t);
}

int main(int argc, char** argv) {
  const size_t count = sizeof rows / sizeof rows[0];
  for (size_t i = 0; i < count; ++i) {
    int asked = argc < 2;
    // The table is the outer loop, so a name given twice prints once, and a name that matches no
    // row prints nothing and is not an error.
    for (int a = 1; a < argc && !asked; ++a) asked = !strcmp(argv[a], rows[i].name);
    if (asked) answer(&rows[i]);
  }
  // Output is buffered, so a write error such as a full disk may show only at this flush; the exit
  // status then tells the caller.
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
