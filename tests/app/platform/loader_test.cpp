// Loading shared libraries at run time and finding the program's own folder.

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/platform/executable_path.h"
#include "app/platform/shared_library.h"

namespace miraxo::platform {
namespace {

TEST(SharedLibrary, FindsExportsByNameAndDescribesWhatCannotLoad) {
  // The C library is loaded in every process, under its bare name.
  const SharedLibraryLoad libc = loadSharedLibrary("libc.so.6");
  ASSERT_TRUE(libc.library) << libc.error;
  EXPECT_TRUE(libc.error.empty());
  EXPECT_NE(libc.library->symbol("strlen"), nullptr);
  EXPECT_EQ(libc.library->symbol("miraxo_no_such_export"), nullptr);

  for (const std::string file : {"/nonexistent/libmiraxo_absent.so", "libmiraxo_absent.so"}) {
    const SharedLibraryLoad missing = loadSharedLibrary(file);
    EXPECT_FALSE(missing.library);
    EXPECT_NE(missing.error.find("libmiraxo_absent.so"), std::string::npos) << missing.error;
  }
}

TEST(ExecutablePath, IsTheFolderOfTheRunningProgram) {
  const std::filesystem::path dir = executableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / program_invocation_short_name)) << dir;
}

}  // namespace
}  // namespace miraxo::platform
