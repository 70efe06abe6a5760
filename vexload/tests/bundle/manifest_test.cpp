/*
 * Tests the bundle manifest module: the hex SHA-256 helper, locate's search for a directory
 * holding manifest.toml, load's parsing and checking of a manifest against a board catalogue,
 * Payload::read's digest check, verify_all, lookup by board name, and the text of each Error kind.
 * The Locate and Bundle fixtures each own a fresh TempDir and write files into it before calling
 * the code under test. Tests that touch process-wide state, the working directory and the
 * VEXLOAD_BUNDLE variable, go through the CurrentDir and Variable guards, whose destructors put
 * that state back even when an assertion leaves the test early.
 */
#include "bundle/manifest.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testing/temp_dir.hpp"

namespace vexload::bundle::manifest {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The two contents differ, so either digest can serve as the wrong one for the other file.
constexpr std::string_view kApp = "application image bytes";
constexpr std::string_view kSoftdevice = "softdevice image bytes";

// Throws rather than asserting because it initialises the Bundle fixture's catalogue_ member,
// where gtest's ASSERT macros cannot be used.
bundle::Catalogue builtin() {
  auto catalogue = bundle::Catalogue::builtin();
  if (!catalogue) throw std::runtime_error(catalogue.error().message());
  return std::move(*catalogue);
}

// Compares against fixed digests for empty input and for "abc", then checks that the byte-span
// overload agrees with the string overload.
TEST(HexDigest, KnownVectors) {
  EXPECT_EQ(hex_digest(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(hex_digest(std::span<const std::uint8_t>(bytes)), hex_digest("abc"));
}

// Restores the working directory when it goes.
class CurrentDir {
 public:
  // Saves the current directory before changing it; the change is process-wide and lasts until the
  // destructor runs, including when an ASSERT returns early.
  explicit CurrentDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() { fs::current_path(saved_); }
  // Copying is deleted so the saved directory is restored exactly once.
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  fs::path saved_;
};

class Locate : public ::testing::Test {
 protected:
  // Directories named for their role; none holds a manifest until a test puts one there.
  fs::path dir(std::string_view name) const { return temp_.path() / name; }
  // locate only checks that a regular file named manifest.toml exists and never parses it, so one
  // byte of content is enough.
  void manifest_in(std::string_view relative) const {
    temp_.write(fs::path(relative) / "manifest.toml", "x");
  }

  // The system directory is always passed; the flags and the optional string choose which of the
  // explicit directory, the variable's value and the executable directory are passed. The defaults
  // pass explicit and exe with no variable.
  std::expected<fs::path, Error> run(bool with_explicit = true,
                                     std::optional<std::string> variable = std::nullopt,
                                     bool with_executable = true) const {
    return locate(with_explicit ? std::optional(dir("explicit")) : std::nullopt, variable,
                  with_executable ? std::optional(dir("exe")) : std::nullopt, dir("system"));
  }

  TempDir temp_;
};

TEST_F(Locate, TakesTheFirstDirectoryInOrder) {
  struct Case {
    std::string_view what;
    std::vector<std::string_view> manifests;  // where manifest.toml files are
    std::string_view found;
  } cases[] = {
      {"the explicit directory", {"explicit", "env", "exe", "system"}, "explicit"},
      {"its firmware subdirectory before the variable", {"explicit/firmware", "env"}, "explicit/firmware"},
      {"the variable", {"env/firmware", "env", "exe"}, "env"},
      {"the variable's firmware subdirectory", {"env/firmware", "exe"}, "env/firmware"},
      {"a firmware subdirectory next to the executable", {"exe/firmware", "system"}, "exe/firmware"},
      {"the system directory last", {"system/firmware"}, "system/firmware"},
  };
  // Each case gets its own TempDir, so manifests written for one case cannot satisfy another. The
  // table pins the order: explicit, variable, executable, system, with each directory tried before
  // its firmware subdirectory; env and env/firmware both holding manifests yields env.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    for (const auto& where : c.manifests) temp.write(fs::path(where) / "manifest.toml", "x");
    const auto found = locate(temp.path() / "explicit", (temp.path() / "env").string(), temp.path() / "exe",
                              temp.path() / "system");
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, temp.path() / c.found);
  }
}

// Nothing is written, so every place is tried and the error lists all eight in search order.
TEST_F(Locate, ListsEveryDirectoryTriedWhenNothingIsFound) {
  const auto found = run(true, dir("env").string());
  ASSERT_FALSE(found.has_value());
  const std::string t = temp_.path().string();
  EXPECT_EQ(found.error().message(),
            fmt::format(
                "no bundle found; looked in {0}/explicit, {0}/explicit/firmware, {0}/env, {0}/env/firmware, "
                "{0}/exe, {0}/exe/firmware, {0}/system, {0}/system/firmware",
                t));
}

// With no explicit directory, variable or executable directory, only the system directory and its
// firmware subdirectory are tried.
TEST_F(Locate, LeavesOutWhatIsNotGiven) {
  const auto found = run(false, std::nullopt, false);
  ASSERT_FALSE(found.has_value());
  const auto* kind = std::get_if<Error::NoBundle>(&found.error().kind);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->places,
            (std::vector<std::string>{dir("system").string(), (dir("system") / "firmware").string()}));
}

// An empty variable gives the relative places "" and "firmware", which resolve against the working
// directory; the message prints the empty one as nothing before the first comma.
TEST_F(Locate, AnEmptyVariableIsTheCurrentDirectory) {
  const auto missing = run(false, std::string(), false);
  ASSERT_FALSE(missing.has_value());
  const auto* kind = std::get_if<Error::NoBundle>(&missing.error().kind);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->places, (std::vector<std::string>{"", "firmware", dir("system").string(),
                                                    (dir("system") / "firmware").string()}));
  EXPECT_EQ(missing.error().message(),
            fmt::format("no bundle found; looked in , firmware, {0}, {0}/firmware", dir("system").string()));

  // Once the working directory holds firmware/manifest.toml, the same call succeeds and returns
  // the relative path as tried, not an absolute one.
  manifest_in("cwd/firmware");
  const CurrentDir cwd(dir("cwd"));
  const auto found = run(false, std::string(), false);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, fs::path("firmware"));
}

// explicit holds a directory named manifest.toml, which is skipped; exe/firmware is a symlink to a
// directory with a real manifest, so it is found and reported by the link's own path.
TEST_F(Locate, OnlyARegularFileCounts) {
  fs::create_directories(dir("explicit") / "manifest.toml");  // a directory of that name
  manifest_in("real");
  fs::create_directories(dir("exe"));
  fs::create_directory_symlink(dir("real"), dir("exe") / "firmware");  // followed
  const auto found = run();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, dir("exe") / "firmware");

  fs::create_directories(dir("env"));
  // A symlink whose target does not exist does not count, so with only env and the system
  // directory tried nothing is found.
  fs::create_symlink(dir("nowhere") / "manifest.toml", dir("env") / "manifest.toml");  // dangling
  const auto dangling = run(false, dir("env").string(), false);
  EXPECT_FALSE(dangling.has_value());
}

// Sets an environment variable for the length of a test.
class Variable {
 public:
  // Records the earlier value only if the variable was set, then sets it or, for nullopt, unsets
  // it.
  Variable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts the earlier value back, or unsets the variable if it was unset before.
  ~Variable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST_F(Locate, ReadsTheVariableAndTheExecutableDirectory) {
  manifest_in("env");
  {
    const Variable variable("VEXLOAD_BUNDLE", dir("env").string());
    // With a single argument, locate reads VEXLOAD_BUNDLE itself, so the guard's value leads it to
    // dir("env").
    const auto found = locate(std::nullopt);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, dir("env"));
  }
  {
    const Variable variable("VEXLOAD_BUNDLE", std::nullopt);
    const auto found = locate(dir("explicit"));
    // The test binary's own directory is looked in after the explicit one;
    // only the system directory may hold a bundle on this machine.
    const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
    // Whether the system directory holds a bundle depends on the machine, so both outcomes are
    // accepted; std::get throws if the error is not NoBundle, which fails the test.
    if (found) {
      EXPECT_TRUE(found->string().starts_with(kSystemBundleDir)) << *found;
    } else {
      EXPECT_EQ(std::get<Error::NoBundle>(found.error().kind).places,
                (std::vector<std::string>{dir("explicit").string(), (dir("explicit") / "firmware").string(),
                                          self.string(), (self / "firmware").string(), "/usr/share/vexload",
                                          "/usr/share/vexload/firmware"}));
    }
  }
}

// A bundle directory with a manifest and image files.
class Bundle : public ::testing::Test {
 protected:
  // The digest is of kApp, so this table matches app.uf2 as written by files().
  static std::string app_table(std::string_view board, std::string_view file = "app.uf2") {
    return fmt::format("[board.{}.app]\nfile = \"{}\"\nsha256 = \"{}\"\n", board, file, hex_digest(kApp));
  }
  static std::string remedy_table(std::string_view board, std::string_view file = "sd.uf2",
                                  std::string_view license = "LICENSE-softdevice.txt") {
    return fmt::format("[board.{}.remedy.softdevice]\nfile = \"{}\"\nsha256 = \"{}\"\nlicense = \"{}\"\n",
                       board, file, hex_digest(kSoftdevice), license);
  }
  static std::string bundle_table() { return "[bundle]\nversion = \"0.10.0\"\n"; }

  // Writes the three files the default tables name; a test that skips it has no image files in its
  // bundle directory.
  void files() const {
    temp_.write("app.uf2", kApp);
    temp_.write("sd.uf2", kSoftdevice);
    temp_.write("LICENSE-softdevice.txt", "licence");
  }
  fs::path manifest_path() const { return temp_.path() / "manifest.toml"; }
  // Overwrites manifest.toml on each call, so one test can load several texts in turn.
  std::expected<Manifest, Error> load_text(std::string_view text, const bundle::Catalogue& catalogue) const {
    temp_.write("manifest.toml", text);
    return load(temp_.path(), catalogue);
  }
  std::expected<Manifest, Error> load_text(std::string_view text) const {
    return load_text(text, catalogue_);
  }

  TempDir temp_;
  bundle::Catalogue catalogue_ = builtin();
};

// The sha256 values match no file, yet loading succeeds: load checks paths and board names, and
// digests are compared only when a payload is read. Unknown keys are ignored, and an empty remedy
// table gives a remedy with no softdevice entry.
TEST_F(Bundle, LoadsEveryField) {
  files();
  const std::string text = R"(
[bundle]
version = "0.10.0"
built = "2024-05-01"
toolchain = "arm-none-eabi-gcc 13.2"
unknown = "ignored"

[board.t114.app]
file = "app.uf2"
sha256 = "ABC"
git_sha = "1a2b3c4"

[board.t114.remedy.softdevice]
file = "sd.uf2"
sha256 = "def"
convert = "none"
license = "LICENSE-softdevice.txt"

[board.rak4631.app]
file = "app.uf2"
sha256 = "0"
convert = "hex-to-uf2"

[board.rak4631.remedy]
)";
  const auto manifest = load_text(text);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  EXPECT_EQ(manifest->bundle, (BundleInfo{"0.10.0", "2024-05-01", "arm-none-eabi-gcc 13.2"}));
  EXPECT_EQ(manifest->dir, temp_.path());
  // Names come back sorted, whatever the order of the tables in the text.
  EXPECT_EQ(manifest->names(), (std::vector<std::string>{"rak4631", "t114"}));

  const Payloads& t114 = manifest->board.at("t114");
  // No convert key gives Convert::None.
  EXPECT_EQ(t114.app, (Payload{"app.uf2", "ABC", Convert::None, "1a2b3c4"}));
  ASSERT_NE(t114.softdevice_remedy(), nullptr);
  EXPECT_EQ(*t114.softdevice_remedy(),
            (RemedyPayload{{"sd.uf2", "def", Convert::None, std::nullopt}, "LICENSE-softdevice.txt"}));

  const Payloads& rak = manifest->board.at("rak4631");
  EXPECT_EQ(rak.app, (Payload{"app.uf2", "0", Convert::HexToUf2, std::nullopt}));
  EXPECT_TRUE(rak.remedy.has_value());
  EXPECT_EQ(rak.softdevice_remedy(), nullptr);  // a remedy table with nothing in it
}

TEST_F(Bundle, OptionalBundleKeysMayBeAbsent) {
  files();
  const auto manifest = load_text(bundle_table() + app_table("t114"));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  EXPECT_EQ(manifest->bundle, (BundleInfo{"0.10.0", std::nullopt, std::nullopt}));
}

TEST_F(Bundle, RefusesWhatItCannotWrite) {
  files();
  // sub exists, so sub/../app.uf2 and sub/.. name real paths; they are refused for the .. alone.
  // adir gives a directory where a file is expected.
  temp_.write("sub/other.uf2", "x");
  fs::create_directories(temp_.path() / "adir");
  const std::string bundle = bundle_table();
  struct Case {
    std::string_view what;
    std::string text;
    std::string message;  // after "{manifest path}: " unless it names no path
    // When false, only the start of the message is compared and no path field is checked.
    bool names_path = true;
  } cases[] = {
      {"only a bundle table", bundle, "a bundle with no images in it"},
      {"an empty board table", bundle + "[board]\n", "a bundle with no images in it"},
      {"a board the catalogue does not know", bundle + app_table("t115"),
       "vexload knows no board \"t115\"; it knows rak4631, solarnode, t114", false},
      {"a board named in another case", bundle + app_table("T114"),
       "vexload knows no board \"T114\"; it knows rak4631, solarnode, t114", false},
      {"a control-only board, before its file is looked at", bundle + app_table("solarnode", "missing.uf2"),
       "vexload does not flash solarnode by manifest: the Board-ID its bootloader publishes", false},
      {"a file above the bundle", bundle + app_table("t114", "../app.uf2"),
       "board t114: app.file \"../app.uf2\" must stay inside the bundle"},
      {"an absolute file", bundle + app_table("t114", "/tmp/app.uf2"),
       "board t114: app.file \"/tmp/app.uf2\" must stay inside the bundle"},
      {"a .. that comes back inside", bundle + app_table("t114", "sub/../app.uf2"),
       "board t114: app.file \"sub/../app.uf2\" must stay inside the bundle"},
      {"a trailing ..", bundle + app_table("t114", "sub/.."),
       "board t114: app.file \"sub/..\" must stay inside the bundle"},
      {"a missing file", bundle + app_table("t114", "gone.uf2"),
       "board t114: app.file \"gone.uf2\" is not in the bundle"},
      {"a directory", bundle + app_table("t114", "adir"),
       "board t114: app.file \"adir\" is not in the bundle"},
      {"an empty file name", bundle + app_table("t114", ""),
       "board t114: app.file \"\" is not in the bundle"},
      {"a file name with a NUL", bundle + app_table("t114", "app.uf2\\u0000x"),
       "board t114: app.file \"app.uf2\\u{0}x\" is not in the bundle"},
      {"a missing remedy image", bundle + app_table("t114") + remedy_table("t114", "sd-gone.uf2"),
       "board t114: remedy.softdevice.file \"sd-gone.uf2\" is not in the bundle"},
      {"a missing licence", bundle + app_table("t114") + remedy_table("t114", "sd.uf2", "COPYING"),
       "board t114: remedy.softdevice.license \"COPYING\" is not in the bundle"},
      {"a licence above the bundle",
       bundle + app_table("t114") + remedy_table("t114", "sd.uf2", "../LICENSE"),
       "board t114: remedy.softdevice.license \"../LICENSE\" must stay inside the bundle"},
      {"boards checked in name order",
       bundle + app_table("t114", "gone.uf2") + app_table("rak4631", "/etc/passwd"),
       "board rak4631: app.file \"/etc/passwd\" must stay inside the bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto manifest = load_text(c.text);
    ASSERT_FALSE(manifest.has_value());
    if (c.names_path) {
      EXPECT_EQ(manifest.error().message(), fmt::format("{}: {}", manifest_path().string(), c.message));
      // Each of these is an Invalid error carrying the manifest path as a field as well as in the
      // text.
      ASSERT_TRUE(std::holds_alternative<Error::Invalid>(manifest.error().kind));
      EXPECT_EQ(std::get<Error::Invalid>(manifest.error().kind).path, manifest_path());
    } else {
      EXPECT_TRUE(manifest.error().message().starts_with(c.message)) << manifest.error().message();
    }
  }
}

// A softdevice remedy is accepted only when the board's flashing section states a SoftDevice
// requirement, and this catalogue's one board states none.
TEST_F(Bundle, ARemedyNeedsAConstraintToTriggerIt) {
  files();
  // A catalogue whose one flashable board states no SoftDevice constraint.
  const auto catalogue = bundle::Catalogue::parse(R"(
[board.plain]
family = "nrf52840"
[board.plain.flashing]
transport = "uf2-msc"
entry = ["double-tap"]
[board.plain.flashing.identify]
info_uf2_board_id = "Plain-Board"
bootloader_usb = ["239a:0001"]
[board.plain.flashing.flash]
family_id = 0xADA52840
writable_start = 0x1000
writable_end = 0xEA000
app_base = 0x27000
)");
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
  const auto manifest = load_text(bundle_table() + app_table("plain") + remedy_table("plain"), *catalogue);
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().message(),
            manifest_path().string() +
                ": board plain: a softdevice remedy with no flashing.requires.softdevice to trigger it");

  // Without the remedy the same board loads.
  EXPECT_TRUE(load_text(bundle_table() + app_table("plain"), *catalogue).has_value());
}

TEST_F(Bundle, ReaderErrors) {
  files();
  const std::string bundle = bundle_table();
  struct Case {
    std::string_view what;
    std::string text;
    std::string message;
  } cases[] = {
      {"no bundle table", app_table("t114"), "missing required key bundle"},
      {"no version", "[bundle]\nbuilt = \"today\"\n" + app_table("t114"),
       "bundle: missing required key version (line 1, column 1)"},
      {"a version that is a number", "[bundle]\nversion = 10\n" + app_table("t114"),
       "bundle.version: expected a string, found an integer (line 2, column 11)"},
      {"no app table", bundle + "[board.t114.remedy]\n",
       "board.t114: missing required key app (line 3, column 1)"},
      {"an app that is text", bundle + "[board.t114]\napp = \"app.uf2\"\n",
       "board.t114.app: expected a table, found a string (line 4, column 7)"},
      {"no sha256", bundle + "[board.t114.app]\nfile = \"app.uf2\"\n",
       "board.t114.app: missing required key sha256 (line 3, column 1)"},
      {"an unknown convert", bundle + app_table("t114") + "convert = \"hex2uf2\"\n",
       "board.t114.app.convert: unknown value \"hex2uf2\", expected one of \"none\", \"hex-to-uf2\" (line 6, "
       "column 11)"},
      {"a remedy without a licence",
       bundle + app_table("t114") + "[board.t114.remedy.softdevice]\nfile = \"sd.uf2\"\nsha256 = \"0\"\n",
       "board.t114.remedy.softdevice: missing required key license (line 6, column 1)"},
      {"a syntax error", bundle + "[board.t114.app\n",
       "Error while parsing table header: expected ']', saw '\\n' (line 3, column 16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto manifest = load_text(c.text);
    ASSERT_FALSE(manifest.has_value());
    ASSERT_TRUE(std::holds_alternative<Error::Toml>(manifest.error().kind)) << manifest.error().message();
    EXPECT_EQ(manifest.error().message(), fmt::format("{}: {}", manifest_path().string(), c.message));
    EXPECT_EQ(manifest.error().cause(), c.message);
  }
}

// No manifest.toml is written, so reading fails with an Io error of category NotFound whose
// cause() is the system text alone.
TEST_F(Bundle, ManifestThatCannotBeRead) {
  const auto missing = load(temp_.path(), catalogue_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            fmt::format("reading {}: No such file or directory (os error 2)", manifest_path().string()));
  const auto* io = std::get_if<Error::Io>(&missing.error().kind);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->source.category, sys::Category::NotFound);
  EXPECT_EQ(missing.error().cause(), "No such file or directory (os error 2)");

  // The byte 0xE9 on its own is not valid UTF-8, and the file is refused even though it sits in a
  // TOML comment.
  const auto not_utf8 = load_text(bundle_table() + "# caf\xe9\n" + app_table("t114"));
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().message(),
            fmt::format("reading {}: stream did not contain valid UTF-8", manifest_path().string()));
}

// The comparison ignores case and blanks around the value but needs exactly the 64 digits with no
// blank inside; substr(1) leaves 63 and fails.
TEST_F(Bundle, PayloadReadChecksTheDigest) {
  files();
  const std::string digest = hex_digest(kApp);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string_view what;
    std::string sha256;
    bool ok;
  } cases[] = {
      {"as computed", digest, true},
      {"in upper case", upper, true},
      {"with blanks around it", " \t" + digest + " \n", true},
      {"a digit short", digest.substr(1), false},
      {"a digit too many", digest + "0", false},
      {"another file's digest", hex_digest(kSoftdevice), false},
      {"a blank inside", digest.substr(0, 10) + " " + digest.substr(11), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Payload payload{"app.uf2", c.sha256, Convert::None, std::nullopt};
    const auto bytes = payload.read(temp_.path());
    if (c.ok) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), kApp);
      continue;
    }
    ASSERT_FALSE(bytes.has_value());
    const auto* checksum = std::get_if<Error::Checksum>(&bytes.error().kind);
    ASSERT_NE(checksum, nullptr) << bytes.error().message();
    EXPECT_EQ(checksum->expected, c.sha256);  // as written, untrimmed
    EXPECT_EQ(bytes.error().message(), fmt::format("{}: sha256 is {}, manifest says {}",
                                                   (temp_.path() / "app.uf2").string(), digest, c.sha256));
  }
}

// Open failures keep the system's text and error number, for a missing file and for a directory
// alike.
TEST_F(Bundle, PayloadReadReportsSystemErrors) {
  fs::create_directories(temp_.path() / "adir");
  const Payload missing{"gone.uf2", "0", Convert::None, std::nullopt};
  const auto gone = missing.read(temp_.path());
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), fmt::format("reading {}: No such file or directory (os error 2)",
                                                (temp_.path() / "gone.uf2").string()));

  const Payload directory{"adir", "0", Convert::None, std::nullopt};
  const auto dir = directory.read(temp_.path());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(),
            fmt::format("reading {}: Is a directory (os error 21)", (temp_.path() / "adir").string()));
}

// The large file is 300 * 1024 + 7 = 307207 bytes, not a multiple of any power of two above one,
// and i * 31 varies the bytes, so its digest only matches if every byte is hashed; the empty file
// must read back as zero bytes.
TEST_F(Bundle, EmptyAndLargeFilesHashWhole) {
  temp_.write("empty.uf2", "");
  std::string large(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31);
  temp_.write("large.uf2", large);
  const auto empty = Payload{"empty.uf2", hex_digest(""), Convert::None, std::nullopt}.read(temp_.path());
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_TRUE(empty->empty());
  const auto read = Payload{"large.uf2", hex_digest(large), Convert::None, std::nullopt}.read(temp_.path());
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->size(), large.size());
}

// verify_all puts every app and remedy image through the same digest check as Payload::read.
TEST_F(Bundle, VerifyAllReadsEveryImageInOrder) {
  files();
  const auto good =
      load_text(bundle_table() + app_table("t114") + remedy_table("t114") + app_table("rak4631"));
  ASSERT_TRUE(good.has_value()) << good.error().message();
  EXPECT_TRUE(good->verify_all().has_value());

  // A damaged SoftDevice image is found even though both applications are fine.
  temp_.write("sd.uf2", "damaged");
  const auto remedy = good->verify_all();
  ASSERT_FALSE(remedy.has_value());
  const auto* checksum = std::get_if<Error::Checksum>(&remedy.error().kind);
  ASSERT_NE(checksum, nullptr) << remedy.error().message();
  EXPECT_EQ(checksum->file, temp_.path() / "sd.uf2");

  // The licence is never read, so its content does not matter.
  temp_.write("sd.uf2", kSoftdevice);
  temp_.write("LICENSE-softdevice.txt", "changed");
  EXPECT_TRUE(good->verify_all().has_value());

  // rak4631 sorts first, so its image is the first reported.
  Manifest manifest = *good;
  manifest.board.at("rak4631").app.sha256 = "0";
  manifest.board.at("t114").app.sha256 = "1";
  const auto first = manifest.verify_all();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(std::get<Error::Checksum>(first.error().kind).expected, "0");
}

// payloads looks only in this manifest; NoImage lists the boards the bundle carries, not the
// catalogue's boards.
TEST_F(Bundle, PayloadsByName) {
  files();
  const auto manifest = load_text(bundle_table() + app_table("t114"));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  const auto t114 = manifest->payloads("t114");
  ASSERT_TRUE(t114.has_value());
  EXPECT_EQ(t114->get().app.file, "app.uf2");

  const auto rak = manifest->payloads("rak4631");
  ASSERT_FALSE(rak.has_value());
  const auto* kind = std::get_if<Error::NoImage>(&rak.error().kind);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->available, (std::vector<std::string>{"t114"}));
  EXPECT_EQ(rak.error().message(), "this bundle carries no image for \"rak4631\"; it carries t114");
}

// Quoted values are escaped, so a quote and a newline print as \" and \n; a Checksum keeps the
// expected digest verbatim, trailing blank included; NotFlashable has no cause; and formatting an
// Error with fmt gives its message.
TEST(ManifestError, Texts) {
  EXPECT_EQ((Error{Error::NoBundle{{"/x", "/x/firmware"}}}).message(),
            "no bundle found; looked in /x, /x/firmware");
  EXPECT_EQ((Error{Error::Checksum{"/b/a.uf2", "AB ", "ab"}}).message(),
            "/b/a.uf2: sha256 is ab, manifest says AB ");
  EXPECT_EQ((Error{Error::UnknownBoard{"a\"b\n", {"x", "y"}}}).message(),
            "vexload knows no board \"a\\\"b\\n\"; it knows x, y");
  EXPECT_EQ((Error{Error::BadUsbId{"t114", "candidate_usb", "\t"}}).message(),
            "board t114: candidate_usb is not a vid:pid: \"\\t\"");
  EXPECT_EQ((Error{Error::NotFlashable{"b", "why"}}).cause(), std::nullopt);
  EXPECT_EQ(fmt::format("{}", Error{Error::Invalid{"p", "m"}}), "p: m");
}

}  // namespace
}  // namespace vexload::bundle::manifest
