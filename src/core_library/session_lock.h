#pragma once
// One owner per data folder: the process that runs a session holds an
// exclusive lock on <data folder>/core/session.lock until the session ends.
// Another process on the same folder cannot start a core, and touches
// leftovers (a stale core, a saved desktop proxy) only while the lock is free,
// that is while no live process owns them. The lock goes with the process, so
// a crash releases it.

#include <string>

namespace miraxo::corelib {

class SessionLock {
 public:
  SessionLock() = default;
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  /// True when the lock is held by this object (taken now or before).
  /// False when another owner holds it or the file cannot be opened; `error`
  /// then says which.
  bool tryAcquire(std::string* error = nullptr);
  void release();
  bool held() const { return _fd >= 0; }

 private:
  int _fd = -1;
};

}  // namespace miraxo::corelib
