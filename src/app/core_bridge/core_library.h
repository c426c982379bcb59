#pragma once
// CoreLibrary: the app's run-time loader of the core library
// (libmiraxovpn_core.so). The library is never linked: it is opened by file
// name when needed, each export is looked up by name at every call, every
// returned text is copied and handed back to FreeCString, and the calls run on
// worker threads (QtConcurrent) that the UI thread awaits as QCoro tasks.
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

namespace miraxo::core {

// A failure of the loader: the library could not be opened, an export is
// missing, or a call gave no text where one was required. The message is the
// loader's own description.
class CoreLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One open reference to the library; closes it when destroyed. Move-only.
class CoreLibraryHandle {
 public:
  CoreLibraryHandle() = default;
  explicit CoreLibraryHandle(void* native) : _native(native) {}
  ~CoreLibraryHandle();
  CoreLibraryHandle(CoreLibraryHandle&& other) noexcept : _native(std::exchange(other._native, nullptr)) {}
  CoreLibraryHandle& operator=(CoreLibraryHandle&& other) noexcept;
  CoreLibraryHandle(const CoreLibraryHandle&) = delete;
  CoreLibraryHandle& operator=(const CoreLibraryHandle&) = delete;

  bool isOpen() const { return _native != nullptr; }

  // The export's address; throws CoreLibraryError naming it when missing.
  void* symbol(const char* exportName) const;

  template <typename Fn>
  Fn* function(const char* exportName) const {
    static_assert(std::is_function_v<Fn>);
    return reinterpret_cast<Fn*>(symbol(exportName));
  }

 private:
  void* _native = nullptr;
};

// What to do with a null text result.
enum class NullText {
  empty,  // read as the empty text, FreeCString is not called
  fail,   // FreeCString(null) is still called, then the call fails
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

  // Calls `exportName` (char* (void), or char* (const char*) when `argument`
  // is given), copies its UTF-8 text and hands a non-null result to
  // FreeCString (also when the copy fails).
  static std::string callText(const CoreLibraryHandle& lib, const char* exportName, NullText nullText,
                              const std::string* argument = nullptr);
  // Calls a void (void) export.
  static void callVoid(const CoreLibraryHandle& lib, const char* exportName);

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
  std::string _fileName;
  bool _appDirFirst;
};

}  // namespace miraxo::core
