/*
 * Builds the /dev a run sees inside a fresh mount namespace. Both public entry points go through
 * enter, which checks the port names, unshares the mount namespace with every mount made private,
 * lets a populate step set up /dev, then makes one pseudo-terminal per port and returns their
 * masters in the order of `ports`. populate_dev mounts a tmpfs with a new devpts instance and
 * creates the standard nodes with mknod; populate_bound instead binds the host's nodes and
 * /dev/pts into a host directory and binds that over /dev. The calling process stays in the new
 * namespace afterwards.
 */
#include "testing/e2e/private_dev.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string_view>

#include "util/try.hpp"

namespace vexload::testing::e2e {

namespace {

using Result = std::expected<void, sys::Error>;

struct CharNode {
  const char* name;
  unsigned major;
  unsigned minor;
};

// The character devices every program may take for granted.
constexpr CharNode kCharNodes[] = {
    {"null", 1, 3}, {"zero", 1, 5}, {"full", 1, 7}, {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0},
};

struct Link {
  const char* name;
  const char* target;
};

// ptmx points at the ptmx of the devpts mounted at /dev/pts, so make_port's pseudo-terminals come
// from that devpts; fd and the std links resolve through /proc for whichever process opens them.
constexpr Link kLinks[] = {
    {"ptmx", "pts/ptmx"},          {"fd", "/proc/self/fd"},       {"stdin", "/proc/self/fd/0"},
    {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"},
};

// Any nonzero return counts as failure, reported with errno and `context`.
Result check(int rc, const std::string& context) {
  if (rc != 0) return std::unexpected(sys::last_error(context));
  return {};
}

// The inode of /proc/self/ns/mnt identifies the mount namespace: equal inodes before and after
// unshare mean the same namespace.
std::expected<ino_t, sys::Error> mount_namespace_id() {
  struct stat info{};
  if (::stat("/proc/self/ns/mnt", &info) != 0)
    return std::unexpected(sys::last_error("stat /proc/self/ns/mnt"));
  return info.st_ino;
}

// A new mount namespace in which nothing propagates back to the one we left.
Result leave_host_namespace() {
  VEXLOAD_TRY(const ino_t before, mount_namespace_id());
  VEXLOAD_TRY_VOID(check(::unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)"));
  VEXLOAD_TRY(const ino_t after, mount_namespace_id());
  // Everything below mounts over /dev: never do that in the host's namespace.
  if (before == after)
    return std::unexpected(sys::other("unshare(CLONE_NEWNS) left the mount namespace unchanged"));
  // MS_REC with MS_PRIVATE changes the propagation of every mount under /, so the tmpfs and binds
  // made later stay out of the host's namespace even where / is shared there.
  return check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "making / private");
}

Result populate_dev() {
  // The tmpfs hides the host's /dev only within this namespace; size=1m caps what can be written
  // into it.
  VEXLOAD_TRY_VOID(
      check(::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755,size=1m"), "mount tmpfs on /dev"));
  VEXLOAD_TRY_VOID(check(::mkdir("/dev/pts", 0755), "mkdir /dev/pts"));
  // newinstance gives a devpts separate from the host's, numbered from its own start and gone with
  // the namespace; ptmxmode=0666 lets any user open its ptmx.
  VEXLOAD_TRY_VOID(check(
      ::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620"),
      "mount devpts on /dev/pts"));
  for (const CharNode& node : kCharNodes) {
    const std::string path = std::string("/dev/") + node.name;
    VEXLOAD_TRY_VOID(
        check(::mknod(path.c_str(), S_IFCHR | 0666, makedev(node.major, node.minor)), "mknod " + path));
    // The chmod sets 0666 exactly, since mknod's mode is reduced by the umask; the same holds for
    // /dev/shm below.
    VEXLOAD_TRY_VOID(check(::chmod(path.c_str(), 0666), "chmod " + path));
  }
  for (const Link& link : kLinks) {
    const std::string path = std::string("/dev/") + link.name;
    VEXLOAD_TRY_VOID(check(::symlink(link.target, path.c_str()), "symlink " + path));
  }
  VEXLOAD_TRY_VOID(check(::mkdir("/dev/shm", 01777), "mkdir /dev/shm"));
  VEXLOAD_TRY_VOID(check(::chmod("/dev/shm", 01777), "chmod /dev/shm"));
  VEXLOAD_TRY_VOID(check(::mkdir("/dev/serial", 0755), "mkdir /dev/serial"));
  return check(::mkdir("/dev/serial/by-id", 0755), "mkdir /dev/serial/by-id");
}

// A new pseudo-terminal whose slave shows as /dev/<node>. A devpts slave
// opens only through its own devpts inode, so the node is a bind mount of
// /dev/pts/<n> rather than a mknod of the same device number.
std::expected<UniqueFd, sys::Error> make_port(const PortNode& port) {
  UniqueFd master(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return std::unexpected(sys::last_error("open /dev/ptmx"));
  int unlock = 0;
  // The slave cannot be opened while the pty is locked; TIOCGPTN then gives the n of /dev/pts/n.
  VEXLOAD_TRY_VOID(check(::ioctl(master.get(), TIOCSPTLCK, &unlock), "unlocking the pty for " + port.node));
  unsigned number = 0;
  VEXLOAD_TRY_VOID(check(::ioctl(master.get(), TIOCGPTN, &number), "numbering the pty for " + port.node));
  const std::string slave = "/dev/pts/" + std::to_string(number);
  if (port.raw) {
    // Mode changes made through the master apply to the slave's line.
    termios mode{};
    VEXLOAD_TRY_VOID(check(::tcgetattr(master.get(), &mode), "tcgetattr " + slave));
    ::cfmakeraw(&mode);
    VEXLOAD_TRY_VOID(check(::tcsetattr(master.get(), TCSANOW, &mode), "tcsetattr " + slave));
  }

  const std::string path = "/dev/" + port.node;
  // O_EXCL makes a clash with an existing node fail here: a port named "null" gets EEXIST, since
  // populate made /dev/null first.
  UniqueFd placeholder(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660));
  if (!placeholder.valid()) return std::unexpected(sys::last_error("creating " + path));
  // The empty file is only the mount point, since a bind of a file needs an existing file to
  // cover.
  placeholder.reset();
  VEXLOAD_TRY_VOID(check(::mount(slave.c_str(), path.c_str(), nullptr, MS_BIND, nullptr),
                         "bind-mounting " + slave + " on " + path));
  // Like a USB modem node: root's group may read and write it.
  VEXLOAD_TRY_VOID(check(::chmod(path.c_str(), 0660), "chmod " + path));
  if (port.by_id) {
    const std::string link = "/dev/serial/by-id/" + *port.by_id;
    // The relative target resolves from /dev/serial/by-id to /dev/<node>.
    VEXLOAD_TRY_VOID(check(::symlink(("../../" + port.node).c_str(), link.c_str()), "symlink " + link));
  }
  return master;
}

Result check_names(std::span<const PortNode> ports) {
  std::set<std::string_view> nodes;
  std::set<std::string_view> links;
  for (const PortNode& port : ports) {
    // "pts" and "serial" are refused because the populate steps create those directories under
    // /dev; names such as "../x" fail is_plain_name.
    if (!is_plain_name(port.node) || port.node == "pts" || port.node == "serial") {
      return std::unexpected(
          sys::other("a port node must be a plain name like ttyACM0, not \"" + port.node + "\"",
                     sys::Category::InvalidInput));
    }
    if (!nodes.insert(port.node).second) {
      return std::unexpected(sys::other("two ports named " + port.node, sys::Category::InvalidInput));
    }
    // Short-circuit: a by-id name is recorded only once it is plain, and a second port with the
    // same by-id name is refused.
    if (port.by_id && (!is_plain_name(*port.by_id) || !links.insert(*port.by_id).second)) {
      return std::unexpected(
          sys::other("the by-id name \"" + *port.by_id + "\" is not a plain name or is taken",
                     sys::Category::InvalidInput));
    }
  }
  return {};
}

// The host's character nodes and pseudo-terminals bound into `dir`, seen
// only inside this namespace; on the host `dir` holds empty stand-ins.
Result populate_bound(const std::filesystem::path& dir) {
  for (const CharNode& node : kCharNodes) {
    const std::string host = std::string("/dev/") + node.name;
    const std::string path = (dir / node.name).string();
    UniqueFd placeholder(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!placeholder.valid()) return std::unexpected(sys::last_error("creating " + path));
    placeholder.reset();
    VEXLOAD_TRY_VOID(check(::mount(host.c_str(), path.c_str(), nullptr, MS_BIND, nullptr),
                           "bind-mounting " + host + " on " + path));
  }
  const std::string pts = (dir / "pts").string();
  if (::mkdir(pts.c_str(), 0755) != 0 && errno != EEXIST)
    return std::unexpected(sys::last_error("mkdir " + pts));
  // The host's /dev/pts is still reachable here because /dev is covered only at the end; ports
  // then come from the host's devpts instance.
  VEXLOAD_TRY_VOID(
      check(::mount("/dev/pts", pts.c_str(), nullptr, MS_BIND, nullptr), "bind-mounting /dev/pts on " + pts));
  for (const Link& link : kLinks) {
    const std::string path = (dir / link.name).string();
    ::unlink(path.c_str());
    VEXLOAD_TRY_VOID(check(::symlink(link.target, path.c_str()), "symlink " + path));
  }
  for (const char* sub : {"shm", "serial", "serial/by-id"}) {
    const std::string path = (dir / sub).string();
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(sys::last_error("mkdir " + path));
  }
  VEXLOAD_TRY_VOID(check(::chmod((dir / "shm").c_str(), 01777), "chmod shm"));
  // Binding `dir` over /dev comes last so the steps above still read the host's /dev; MS_REC
  // carries along the node and pts binds made inside `dir`.
  return check(::mount(dir.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr),
               "bind-mounting " + dir.string() + " on /dev");
}

}  // namespace

// Rejects the empty name, "." and "..", any slash, and an embedded NUL, which would cut the path
// short when passed to a system call: "ttyACM0" passes, "a/b" does not.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

// The namespace left, /dev set up by `populate`, then the ports made in it.
template <typename Populate>
std::expected<std::vector<UniqueFd>, sys::Error> enter(std::span<const PortNode> ports, Populate populate) {
  // Names are checked before the namespace is left, so a bad name fails with nothing mounted.
  VEXLOAD_TRY_VOID(check_names(ports));
  VEXLOAD_TRY_VOID(leave_host_namespace());
  // populate runs after unshare, so its mounts land only in the new namespace.
  VEXLOAD_TRY_VOID(populate());
  std::vector<UniqueFd> masters;
  for (const PortNode& port : ports) {
    // On a failure partway, the masters made so far are closed as `masters` goes out of scope.
    VEXLOAD_TRY(auto master, make_port(port));
    masters.push_back(std::move(master));
  }
  return masters;
}

}  // namespace

std::expected<std::vector<UniqueFd>, sys::Error> enter_private_dev(std::span<const PortNode> ports) {
  return enter(ports, [] { return populate_dev(); });
}

std::expected<std::vector<UniqueFd>, sys::Error> enter_bound_dev(const std::filesystem::path& dir,
                                                                 std::span<const PortNode> ports) {
  // The lambda captures `dir` by reference; enter calls it before returning, while `dir` is still
  // alive.
  return enter(ports, [&] { return populate_bound(dir); });
}

}  // namespace vexload::testing::e2e
