#pragma once
// Unpacks an update archive (zip, tar and the other formats libarchive
// reads) into a fresh folder, refusing anything that could land outside it:
// absolute names, ".." components, links that point out, device files, and
// archives beyond the size or entry limits. libarchive's secure-extraction
// flags for ".." and for writing through links are on as well; the checks
// here come first so that a refused archive names the entry that broke the
// rule.

#include <cstdint>
#include <filesystem>
#include <string>

namespace miraxo::update {

struct ExtractLimits {
  std::uint64_t maxTotalBytes = 2ULL << 30;  // bytes written, counted as they are written
  std::size_t maxEntries = 50000;
};

enum class ExtractError {
  none,
  cannotOpen,
  unsafePath,
  unsafeLink,
  unsupportedEntry,
  tooLarge,
  tooManyEntries,
  failed
};

struct ExtractResult {
  ExtractError error = ExtractError::none;
  std::string detail;  // the entry's name or libarchive's message
  bool ok() const { return error == ExtractError::none; }
};

// `destination` must exist; entries land below it with their relative paths.
ExtractResult extractArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                             const ExtractLimits& limits = {});

// The relative path of an entry name, or empty when it is absolute, holds a
// ".." component or a drive letter, or names nothing.
std::filesystem::path safeRelativePath(const std::string& entryName);

}  // namespace miraxo::update
