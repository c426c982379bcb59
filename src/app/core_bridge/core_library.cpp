#include "app/core_bridge/core_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <system_error>

namespace miraxo::core {

namespace {

namespace fs = std::filesystem;

std::string lastLoaderError(const char* fallback) {
  const char* text = dlerror();
  return text ? std::string(text) : std::string(fallback);
}

fs::path ownDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

using FreeFn = void(char*);

}  // namespace

CoreLibraryHandle::~CoreLibraryHandle() {
  if (_native) dlclose(_native);
}

CoreLibraryHandle& CoreLibraryHandle::operator=(CoreLibraryHandle&& other) noexcept {
  if (this != &other) {
    if (_native) dlclose(_native);
    _native = std::exchange(other._native, nullptr);
  }
  return *this;
}

void* CoreLibraryHandle::symbol(const char* exportName) const {
  if (!_native) throw CoreLibraryError("core library is not open");
  dlerror();
  void* address = dlsym(_native, exportName);
  if (!address)
    throw CoreLibraryError(lastLoaderError((std::string("undefined symbol: ") + exportName).c_str()));
  return address;
}

const char* CoreLibrary::defaultFileName() {
  return "libmiraxovpn_core.so";
}

CoreLibrary::CoreLibrary() : CoreLibrary(defaultFileName()) {}

CoreLibrary::CoreLibrary(std::string fileName)
    : _fileName(std::move(fileName)), _appDirFirst(fs::path(_fileName).filename() == fs::path(_fileName)) {}

CoreLibraryHandle CoreLibrary::open() const {
  if (_appDirFirst) {
    const fs::path dir = ownDirectory();
    std::error_code ec;
    if (!dir.empty() && fs::exists(dir / _fileName, ec)) {
      // RTLD_LOCAL keeps the library's symbols out of the app's namespace.
      if (void* native = dlopen((dir / _fileName).c_str(), RTLD_NOW | RTLD_LOCAL)) {
        return CoreLibraryHandle(native);
      }
      throw CoreLibraryError(lastLoaderError("cannot load the core library"));
    }
  }
  // A bare name goes through the system's normal search (rpath,
  // LD_LIBRARY_PATH, the loader cache); a path is opened as it is.
  if (void* native = dlopen(_fileName.c_str(), RTLD_NOW | RTLD_LOCAL)) return CoreLibraryHandle(native);
  throw CoreLibraryError(lastLoaderError("cannot load the core library"));
}

std::string CoreLibrary::loadError() const {
  try {
    CoreLibraryHandle handle = open();
    return {};
  } catch (const CoreLibraryError& e) {
    return e.what();
  }
}

const CoreLibraryHandle& CoreLibrary::threadHandle() const {
  // Keyed by file name: the tests load more than one library in one process.
  thread_local std::map<std::string, CoreLibraryHandle> handles;
  auto found = handles.find(_fileName);
  if (found != handles.end()) return found->second;
  CoreLibraryHandle handle = open();
  handle.symbol("SetDevMode");  // a library without it is not one we can drive
  return handles.emplace(_fileName, std::move(handle)).first->second;
}

std::string CoreLibrary::callText(const CoreLibraryHandle& lib, const char* exportName, NullText nullText,
                                  const std::string* argument) {
  auto* freeText = lib.function<FreeFn>("FreeCString");
  char* result = nullptr;
  if (argument) {
    result = lib.function<char*(const char*)>(exportName)(argument->c_str());
  } else {
    result = lib.function<char*()>(exportName)();
  }
  if (!result) {
    if (nullText == NullText::empty) return {};
    freeText(result);
    throw CoreLibraryError(std::string(exportName) + " returned no text");
  }
  // Hand the text back even when copying it throws.
  struct Release {
    FreeFn* fn;
    char* text;
    ~Release() { fn(text); }
  } release{freeText, result};
  return std::string(result);
}

void CoreLibrary::callVoid(const CoreLibraryHandle& lib, const char* exportName) {
  lib.function<void()>(exportName)();
}

QThreadPool* CoreLibrary::workerPool() {
  // Never destroyed: a library call may still be running while the process
  // exits, and waiting for it there would hang the exit.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(64);
    p->setExpiryTimeout(10'000);
    return p;
  }();
  return pool;
}

}  // namespace miraxo::core
