#pragma once
// A shared library loaded by file name at run time.

#include <memory>
#include <string>

namespace miraxo::platform {

class SharedLibrary {
 public:
  virtual ~SharedLibrary() = default;
  // The export's address, or null when the library has none of that name.
  virtual void* symbol(const char* name) const = 0;
};

struct SharedLibraryLoad {
  std::unique_ptr<SharedLibrary> library;  // null when the file could not be loaded
  std::string error;                       // the loader's own description then
};

// Loads `file`: a bare name through the system's normal search, a path as it
// is. The library's symbols stay out of the app's own namespace.
SharedLibraryLoad loadSharedLibrary(const std::string& file);

}  // namespace miraxo::platform
