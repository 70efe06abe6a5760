/*
 * Finds the mounts of one device by parsing a mountinfo table with libmount, which is loaded with
 * dlopen on first use rather than linked in. The library is opened once and its functions are
 * resolved into a table of typed pointers. That outcome, success or failure, is kept for the life
 * of the process. mounts_of walks the parsed table in order, keeps the entries whose device number
 * matches, and copies out each one's target, type, root and read-only flag.
 */
#include "sys/mount_table.hpp"

#include <dlfcn.h>
#include <libmount/libmount.h>
#include <sys/sysmacros.h>

#include <memory>

#include <fmt/format.h>

#include "util/integers.hpp"

namespace vexload::sys {
namespace {

// The few calls of libmount this needs, looked up once in the library loaded
// at the first use.
struct Libmount {
  // Each pointer has the exact type of the libmount function it names, so every call through it is
  // checked against the library's header.
  decltype(&::mnt_new_table) new_table = nullptr;
  decltype(&::mnt_unref_table) unref_table = nullptr;
  decltype(&::mnt_table_parse_file) parse_file = nullptr;
  decltype(&::mnt_new_iter) new_iter = nullptr;
  decltype(&::mnt_free_iter) free_iter = nullptr;
  decltype(&::mnt_table_next_fs) next_fs = nullptr;
  decltype(&::mnt_fs_get_devno) devno = nullptr;
  decltype(&::mnt_fs_get_fstype) fstype = nullptr;
  decltype(&::mnt_fs_get_target) target = nullptr;
  decltype(&::mnt_fs_get_root) root = nullptr;
  decltype(&::mnt_fs_get_vfs_options) vfs_options = nullptr;
  decltype(&::mnt_optstr_get_option) get_option = nullptr;
};

template <typename Function>
bool bind(void* library, const char* name, Function& into) {
  into = reinterpret_cast<Function>(
      ::dlsym(library, name));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  return into != nullptr;
}

// The library, or why it could not be had.
std::expected<const Libmount*, Error> libmount() {
  // A function-local static is initialized once, even when first calls run at the same time. A
  // failed load is kept and never retried.
  static const std::expected<Libmount, std::string> loaded = []() -> std::expected<Libmount, std::string> {
    // Kept loaded for the life of the process.
    void* library = ::dlopen("libmount.so.1", RTLD_NOW | RTLD_LOCAL);
    // dlerror can return null, hence the fallback text.
    if (library == nullptr) {
      const char* why = ::dlerror();
      return std::unexpected(std::string(why == nullptr ? "libmount.so.1 could not be loaded" : why));
    }
    Libmount calls;
    // && stops at the first name that cannot be bound, and dlsym gives null for a missing one.
    const bool all =
        bind(library, "mnt_new_table", calls.new_table) &&
        bind(library, "mnt_unref_table", calls.unref_table) &&
        bind(library, "mnt_table_parse_file", calls.parse_file) &&
        bind(library, "mnt_new_iter", calls.new_iter) && bind(library, "mnt_free_iter", calls.free_iter) &&
        bind(library, "mnt_table_next_fs", calls.next_fs) && bind(library, "mnt_fs_get_devno", calls.devno) &&
        bind(library, "mnt_fs_get_fstype", calls.fstype) &&
        bind(library, "mnt_fs_get_target", calls.target) && bind(library, "mnt_fs_get_root", calls.root) &&
        bind(library, "mnt_fs_get_vfs_options", calls.vfs_options) &&
        bind(library, "mnt_optstr_get_option", calls.get_option);
    if (!all) return std::unexpected(std::string("libmount.so.1 lacks a function this program calls"));
    return calls;
  }();
  // The cached text is wrapped in a new Error on every call.
  if (!loaded) return std::unexpected(other(loaded.error(), Category::Other));
  return &*loaded;
}

}  // namespace

std::optional<dev_t> parse_dev_number(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto major = util::integers::parse<unsigned>(text.substr(0, colon));
  const auto minor = util::integers::parse<unsigned>(text.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  // Example: "8:16" gives major 8 and minor 16. Text without a colon, or with either side failing
  // to parse, gives nothing.
  return ::makedev(*major, *minor);
}

std::expected<std::vector<MountEntry>, Error> mounts_of(dev_t number, const std::filesystem::path& table) {
  auto calls = libmount();
  if (!calls) return std::unexpected(std::move(calls).error());
  const Libmount& mnt = **calls;
  // The table's own release function is the deleter, so the table is freed on every return path.
  const std::unique_ptr<libmnt_table, decltype(mnt.unref_table)> parsed(mnt.new_table(), mnt.unref_table);
  if (!parsed) return std::unexpected(other("libmount: no memory for a mount table", Category::Other));
  if (const int code = mnt.parse_file(parsed.get(), table.c_str()); code != 0) {
    // The sign is dropped, so a return of -13 and one of 13 both become error number 13.
    return std::unexpected(os_error(code < 0 ? -code : code, fmt::format("reading {}", table.string())));
  }
  const std::unique_ptr<libmnt_iter, decltype(mnt.free_iter)> iter(mnt.new_iter(MNT_ITER_FORWARD),
                                                                   mnt.free_iter);
  if (!iter) return std::unexpected(other("libmount: no memory for an iterator", Category::Other));
  std::vector<MountEntry> found;
  libmnt_fs* fs = nullptr;
  while (mnt.next_fs(parsed.get(), iter.get(), &fs) == 0) {
    if (mnt.devno(fs) != number) continue;
    const char* target = mnt.target(fs);
    if (target == nullptr) continue;
    const char* fstype = mnt.fstype(fs);
    const char* root = mnt.root(fs);
    const char* options = mnt.vfs_options(fs);
    char* value = nullptr;
    std::size_t size = 0;
    // ro is looked up in the per-mount VFS options, so a writable file system mounted read-only
    // here still counts. value and size are outputs the call requires but nothing reads.
    const bool read_only = options != nullptr && mnt.get_option(options, "ro", &value, &size) == 0;
    found.push_back({target, fstype == nullptr ? "" : fstype, root == nullptr ? "" : root, read_only});
  }
  return found;
}

}  // namespace vexload::sys
