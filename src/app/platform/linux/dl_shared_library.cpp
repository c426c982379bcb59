// Shared libraries through dlopen.

#include <dlfcn.h>

#include "app/platform/shared_library.h"

namespace miraxo::platform {
namespace {

// Owns one dlopen handle and closes it on destruction; copying is deleted so the handle is closed
// exactly once.
class DlSharedLibrary final : public SharedLibrary {
 public:
  explicit DlSharedLibrary(void* native) : _native(native) {}
  ~DlSharedLibrary() override { dlclose(_native); }
  DlSharedLibrary(const DlSharedLibrary&) = delete;
  DlSharedLibrary& operator=(const DlSharedLibrary&) = delete;

  void* symbol(const char* name) const override { return dlsym(_native, name); }

 private:
  void* _native;
};

}  // namespace

SharedLibraryLoad loadSharedLibrary(const std::string& file) {
  // Clears any earlier error, so the dlerror after a failed dlopen reports this load.
  dlerror();
  // RTLD_LOCAL keeps the library's symbols out of the app's namespace.
  if (void* native = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    return {std::make_unique<DlSharedLibrary>(native), {}};
  }
  const char* text = dlerror();
  // When there is no error text, the message names the file.
  return {nullptr, text ? std::string(text) : std::string("cannot load ") + file};
}

}  // namespace miraxo::platform
