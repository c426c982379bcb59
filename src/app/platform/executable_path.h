#pragma once
// Where the running program lives.

#include <filesystem>
#include <optional>

namespace miraxo::platform {

// The folder of the running executable; empty when the system cannot say.
std::filesystem::path executableDirectory();

// The program that launch at sign-in starts: the running executable. None
// when the system cannot name it or when it, or a folder above it, could be
// changed by another account (owned by someone other than the user or root,
// or writable by group or others): every sign-in would run what that account
// put there.
std::optional<std::filesystem::path> installedExecutable();

// The same judgement for `linkTarget`, the running executable as the system
// names it. A program replaced while it runs (an update) is named with
// " (deleted)" after its path; the program now at that path is the one.
std::optional<std::filesystem::path> installedExecutableAt(const std::filesystem::path& linkTarget);

}  // namespace miraxo::platform
