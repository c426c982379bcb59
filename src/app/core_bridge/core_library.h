#pragma once
// CoreLibrary: the app's run-time loader of the core library
// (libmiraxovpn_core.so). The library is never linked: it is opened by file
// name when needed, its exports are resolved from a table typed by the
// library's header, every returned text is copied and handed back to
// FreeCString, and the calls run on worker threads (QtConcurrent) that the UI
// thread awaits as QCoro tasks.
// Everything above it (VpnCore, TunService, the configuration provider and the
// envelope transport) goes through this class.

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "app/core_bridge/core_exports.h"
#include "app/platform/shared_library.h"

namespace miraxo::core {

// A failure of the loader: the library could not be opened, an export is
// missing, or a call gave no text where one was required. The message is the
// loader's own description and names the export where one is at fault.
class CoreLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a null text result means to the caller.
enum class NullText {
  empty,  // read as the empty text; FreeCString is not called
  fail,   // handed to FreeCString all the same, then the call fails
};

// One open reference to the library with its exports resolved once at
// opening; closes it when destroyed. Move-only.
//
// The one calling policy for the whole app: a missing export fails only the
// call that needs it (CoreLibraryError naming it); every returned text is
// copied and handed to FreeCString exactly once, also when the copy fails; a
// null text follows the caller's NullText; nothing here catches: failures
// reach the awaiting coroutine through onWorker, and each caller decides what
// they mean.
class CoreLibraryHandle {
 public:
  CoreLibraryHandle() = default;
  CoreLibraryHandle(std::unique_ptr<platform::SharedLibrary> library, std::string fileName);

  bool isOpen() const { return _library != nullptr; }
  const CoreExports& exports() const { return _exports; }

  // The export's address; CoreLibraryError naming it when the library lacks it.
  template <typename Fn>
  Fn* require(CoreExport<Fn> CoreExports::*which) const {
    const CoreExport<Fn>& entry = _exports.*which;
    if (!isOpen()) throw CoreLibraryError("core library is not open");
    if (!entry.address) _throwMissing(entry.name);
    return entry.address;
  }

  // Calls a text export (with its one argument) and returns the copy.
  std::string text(TextExport which, NullText nullText) const;
  std::string text(TextArgExport which, NullText nullText, const std::string& argument) const;
  void call(VoidExport which) const { require(which)(); }

 private:
  using FreeText = decltype(::FreeCString);
  [[noreturn]] void _throwMissing(const char* exportName) const;
  static std::string _take(char* result, FreeText* freeText, const char* exportName, NullText nullText);

  std::unique_ptr<platform::SharedLibrary> _library;
  std::string _fileName;
  CoreExports _exports;
};

class CoreLibrary {
 public:
  // The library's file name on this platform.
  static const char* defaultFileName();

  // The shipped library: the app's own directory first, then the system's
  // normal search by bare file name.
  CoreLibrary();
  // `fileName` without a directory is searched as above; with a directory it
  // is opened from exactly there (tests, tools).
  explicit CoreLibrary(std::string fileName);

  const std::string& fileName() const { return _fileName; }

  // Opens a new reference; throws CoreLibraryError with the loader's
  // description when the file cannot be loaded.
  CoreLibraryHandle open() const;

  // The loader's description of why the library cannot be loaded, or the
  // empty text when it loads (it is closed again right away).
  std::string loadError() const;

  // The calling thread's handle: opened on the thread's first use and kept for
  // the thread's life. The first opening also checks that SetDevMode is
  // exported and fails (without caching) when it is not.
  const CoreLibraryHandle& threadHandle() const;

  // Runs `work` on a worker thread of the core call pool and completes with
  // its result back on the awaiting thread. An exception thrown by `work`
  // reaches the awaiting coroutine unchanged. Name both the work and the
  // task before awaiting (`auto work = [..] {..}; QCoro::Task<R> call =
  // onWorker(std::move(work)); co_await call;`): g++ 12 destroys temporaries
  // of a co_await expression twice, which frees captured state early.
  template <typename Fn>
  static auto onWorker(Fn work) -> QCoro::Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct Outcome {
      std::optional<Stored> value;
      std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run(workerPool(), [work = std::move(work)]() mutable {
      Outcome outcome;
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          outcome.value.emplace(true);
        } else {
          outcome.value.emplace(work());
        }
      } catch (...) {
        outcome.error = std::current_exception();
      }
      return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
  }

  // The pool that runs core calls. Apart from Qt's global pool so that slow
  // library calls never hold up other background work, and wide enough that
  // calls of different operations overlap instead of queueing.
  static QThreadPool* workerPool();

 private:
  static CoreLibraryHandle _load(const std::string& file);

  std::string _fileName;
  bool _appDirFirst;
};

}  // namespace miraxo::core
