// The update archive's unpacking: the input is written as the downloaded
// archive into a scratch folder and unpacked with the update step's checks of
// entry names, sizes and links. Nothing may land beside the destination, and
// an archive that is accepted leaves only folders, regular files without
// set-id or group/other write bits, and links that lead inside.
//
// An input that starts with "#!entries" is a list of entries instead, one a
// line, that is first written as a tar archive, so that the fuzzer combines
// names and links without having to get tar checksums right:
//   f NAME CONTENT | d NAME | l NAME TARGET | h NAME TARGET
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "app/update/safe_extract.h"
#include "fuzz_check.h"

namespace fs = std::filesystem;
using namespace miraxo::update;

namespace {

constexpr std::string_view kEntriesMark = "#!entries";

// One line of an entry list: kind, name and the rest (content or target).
struct Line {
  char kind;
  std::string name;
  std::string rest;
};

bool readLine(std::string_view line, Line& out) {
  if (line.size() < 3 || line[1] != ' ') return false;
  out.kind = line[0];
  line.remove_prefix(2);
  const std::size_t space = line.find(' ');
  out.name = std::string(line.substr(0, space));
  out.rest = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
  return true;
}

// Writes the entry list as a tar archive; false when it names no entry.
bool writeEntries(std::string_view list, const fs::path& file) {
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  int written = 0;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    const std::string_view raw = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    Line line;
    if (!readLine(raw, line)) continue;
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, line.name.c_str());
    archive_entry_set_perm(entry, 0755);
    switch (line.kind) {
      case 'd':
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, line.rest.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, line.rest.c_str());
        break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(line.rest.size()));
        break;
    }
    archive_write_header(a, entry);
    if (line.kind == 'f') archive_write_data(a, line.rest.data(), line.rest.size());
    archive_entry_free(entry);
    ++written;
  }
  archive_write_close(a);
  archive_write_free(a);
  return written > 0;
}

bool isWithin(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The scripts give each program a working folder of its own.
  const fs::path box = fs::absolute("fuzz-update");
  const fs::path archive = box / "update.pkg";
  const fs::path out = box / "out";
  fs::remove_all(box);
  fs::create_directories(out);

  if (input.starts_with(kEntriesMark)) {
    if (!writeEntries(input.substr(kEntriesMark.size()), archive)) return 0;
  } else {
    std::ofstream file(archive, std::ios::binary);
    file.write(input.data(), static_cast<std::streamsize>(input.size()));
  }

  const ExtractLimits limits{1 << 20, 64};
  const ExtractResult result = extractArchive(archive, out, limits);

  // Whatever the outcome: nothing beside the destination.
  for (const auto& entry : fs::directory_iterator(box)) {
    FUZZ_CHECK(entry.path() == archive || entry.path() == out);
  }
  if (result.ok()) {
    const fs::path root = fs::canonical(out);
    std::uint64_t bytes = 0;
    std::set<ino_t> counted;  // hard links share their bytes
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
      const fs::file_status status = it->symlink_status();
      if (fs::is_symlink(status)) {
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(it->path(), ec);
        FUZZ_CHECK(!ec && isWithin(root, resolved));
        continue;
      }
      FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status));
      const fs::perms forbidden =
          fs::perms::set_uid | fs::perms::set_gid | fs::perms::group_write | fs::perms::others_write;
      FUZZ_CHECK((status.permissions() & forbidden) == fs::perms::none);
      struct stat st {};
      if (fs::is_regular_file(status) && ::lstat(it->path().c_str(), &st) == 0 &&
          counted.insert(st.st_ino).second)
        bytes += static_cast<std::uint64_t>(st.st_size);
    }
    FUZZ_CHECK(bytes <= limits.maxTotalBytes);
  }
  fs::remove_all(box);
  return 0;
}
