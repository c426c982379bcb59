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

}  // namespace

CoreLibraryHandle::CoreLibraryHandle(void* native, std::string fileName)
    : _native(native), _fileName(std::move(fileName)) {
  _exports.resolve([native](const char* name) {
    dlerror();
    return dlsym(native, name);
  });
}

CoreLibraryHandle::~CoreLibraryHandle() {
  if (_native) dlclose(_native);
}

CoreLibraryHandle::CoreLibraryHandle(CoreLibraryHandle&& other) noexcept
    : _native(std::exchange(other._native, nullptr)),
      _fileName(std::move(other._fileName)),
      _exports(other._exports) {}

CoreLibraryHandle& CoreLibraryHandle::operator=(CoreLibraryHandle&& other) noexcept {
  if (this != &other) {
    if (_native) dlclose(_native);
    _native = std::exchange(other._native, nullptr);
    _fileName = std::move(other._fileName);
    _exports = other._exports;
  }
  return *this;
}

void CoreLibraryHandle::_throwMissing(const char* exportName) const {
  throw CoreLibraryError(_fileName + ": undefined symbol: " + exportName);
}

std::string CoreLibraryHandle::text(TextExport which, NullText nullText) const {
  auto* freeText = require(&CoreExports::FreeCString);
  auto* fn = require(which);
  return _take(fn(), freeText, (_exports.*which).name, nullText);
}

std::string CoreLibraryHandle::text(TextArgExport which, NullText nullText,
                                    const std::string& argument) const {
  auto* freeText = require(&CoreExports::FreeCString);
  auto* fn = require(which);
  return _take(fn(argument.c_str()), freeText, (_exports.*which).name, nullText);
}

std::string CoreLibraryHandle::_take(char* result, FreeText* freeText, const char* exportName,
                                     NullText nullText) {
  if (!result) {
    if (nullText == NullText::empty) return {};
    freeText(result);
    throw CoreLibraryError(std::string(exportName) + " returned no text");
  }
  // Hand the text back even when copying it throws.
  struct Release {
    FreeText* fn;
    char* text;
    ~Release() { fn(text); }
  } release{freeText, result};
  return std::string(result);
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
        return CoreLibraryHandle(native, (dir / _fileName).string());
      }
      throw CoreLibraryError(lastLoaderError("cannot load the core library"));
    }
  }
  // A bare name goes through the system's normal search (rpath,
  // LD_LIBRARY_PATH, the loader cache); a path is opened as it is.
  if (void* native = dlopen(_fileName.c_str(), RTLD_NOW | RTLD_LOCAL))
    return CoreLibraryHandle(native, _fileName);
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
  handle.require(&CoreExports::SetDevMode);  // a library without it is not one we can drive
  return handles.emplace(_fileName, std::move(handle)).first->second;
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
