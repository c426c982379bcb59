#include "app/core_bridge/core_library.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "app/platform/executable_path.h"

namespace miraxo::core {

namespace fs = std::filesystem;

CoreLibraryHandle::CoreLibraryHandle(std::unique_ptr<platform::SharedLibrary> library, std::string fileName)
    : _library(std::move(library)), _fileName(std::move(fileName)) {
  _exports.resolve([this](const char* name) { return _library->symbol(name); });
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
    const fs::path dir = platform::executableDirectory();
    std::error_code ec;
    if (!dir.empty() && fs::exists(dir / _fileName, ec)) return _load((dir / _fileName).string());
  }
  // A bare name goes through the system's normal search (rpath,
  // LD_LIBRARY_PATH, the loader cache); a path is opened as it is.
  return _load(_fileName);
}

CoreLibraryHandle CoreLibrary::_load(const std::string& file) {
  platform::SharedLibraryLoad load = platform::loadSharedLibrary(file);
  if (!load.library) throw CoreLibraryError(load.error);
  return CoreLibraryHandle(std::move(load.library), file);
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
