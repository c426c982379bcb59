#include "app/update/safe_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace miraxo::update {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

// Whether `target`, read from the folder of the entry `linkPath` (relative
// to the destination), stays inside the destination.
bool linkStaysInside(const fs::path& linkPath, const std::string& target) {
  if (target.empty()) return false;
  if (target.front() == '/' || target.front() == '\\' || (target.size() > 1 && target[1] == ':'))
    return false;
  // ".." is allowed in a link as long as it does not climb above the root.
  int depth = 0;
  for (const auto& part : linkPath.parent_path()) {
    if (part != ".") ++depth;
  }
  for (const auto& part : fs::path(target)) {
    const std::string name = part.string();
    if (name == "..") {
      if (--depth < 0) return false;
    } else if (!name.empty() && name != ".") {
      ++depth;
    }
  }
  return true;
}

std::string errorText(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

ExtractResult fail(ExtractError error, std::string detail) {
  return ExtractResult{error, std::move(detail)};
}

bool isWithin(const fs::path& root, const fs::path& path) {
  const auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  (void)pathAt;
  return rootEnd == root.end();
}

// Each link is checked on its own as it is written, but a link may climb
// through another one (a -> c/.., c -> .), so once everything is written
// every link in the tree is followed to where it finally leads.
ExtractResult checkLinksOfTree(const fs::path& destination) {
  std::error_code ec;
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return fail(ExtractError::failed, destination.string() + ": " + ec.message());
  fs::recursive_directory_iterator it(root, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec) || ec) continue;
    const fs::path name = it->path().lexically_relative(root);
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec || !isWithin(root, resolved)) return fail(ExtractError::unsafeLink, name.generic_string());
  }
  if (ec) return fail(ExtractError::failed, ec.message());
  return {};
}

}  // namespace

fs::path safeRelativePath(const std::string& entryName) {
  if (entryName.empty() || entryName.front() == '/' || entryName.front() == '\\') return {};
  if (entryName.size() > 1 && entryName[1] == ':') return {};  // a drive letter
  fs::path out;
  std::string part;
  auto flush = [&]() -> bool {
    if (part == "..") return false;
    if (!part.empty() && part != ".") out /= part;
    part.clear();
    return true;
  };
  for (char c : entryName) {
    if (c == '/' || c == '\\') {
      if (!flush()) return {};
    } else if (c == '\0') {
      return {};
    } else {
      part += c;
    }
  }
  if (!flush()) return {};
  return out;
}

ExtractResult extractArchive(const fs::path& archivePath, const fs::path& destination,
                             const ExtractLimits& limits) {
  Reader reader(archive_read_new(), &archive_read_free);
  Writer writer(archive_write_disk_new(), &archive_write_free);
  if (!reader || !writer) return fail(ExtractError::failed, "out of memory");
  archive_read_support_format_all(reader.get());
  archive_read_support_filter_all(reader.get());
  // Entries are written to absolute paths below the destination (the
  // process's working folder is not ours to change), so absolute names are
  // refused below on the entry's own name rather than by libarchive.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail(ExtractError::cannotOpen, errorText(reader.get()));
  }
  std::uint64_t written = 0;
  std::size_t entries = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) return fail(ExtractError::failed, errorText(reader.get()));
    if (++entries > limits.maxEntries) return fail(ExtractError::tooManyEntries, std::to_string(entries));

    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    const fs::path relative = safeRelativePath(name);
    if (relative.empty()) return fail(ExtractError::unsafePath, name);

    // A hard link names an earlier entry (tar readers may leave its type
    // unset); it must name one inside the destination.
    const char* hardlink = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (hardlink) {
      const fs::path linked = safeRelativePath(hardlink);
      if (linked.empty()) return fail(ExtractError::unsafeLink, name);
      archive_entry_set_hardlink(entry, (destination / linked).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !linkStaysInside(relative, target)) return fail(ExtractError::unsafeLink, name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail(ExtractError::unsupportedEntry, name);
    }
    const std::int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared < 0 || written + static_cast<std::uint64_t>(declared) > limits.maxTotalBytes) {
      return fail(ExtractError::tooLarge, name);
    }
    archive_entry_set_pathname(entry, (destination / relative).c_str());
    // No set-id bits and nothing writable by others in the installation.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return fail(ExtractError::failed, name + ": " + errorText(writer.get()));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read < ARCHIVE_WARN) return fail(ExtractError::failed, name + ": " + errorText(reader.get()));
      written += size;
      if (written > limits.maxTotalBytes) return fail(ExtractError::tooLarge, name);
      if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
        return fail(ExtractError::failed, name + ": " + errorText(writer.get()));
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return fail(ExtractError::failed, name + ": " + errorText(writer.get()));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return fail(ExtractError::failed, errorText(writer.get()));
  }
  return checkLinksOfTree(destination);
}

}  // namespace miraxo::update
