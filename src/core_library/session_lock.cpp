/*
 * Holds an exclusive, non-blocking flock on session.lock in the core home folder for as long as
 * the object keeps its descriptor. tryAcquire creates the folder and file, then opens and locks
 * them; release unlocks and closes, and the destructor calls release. The descriptor is also the
 * held flag: -1 means not held.
 */
#include "session_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "paths.h"

namespace miraxo::corelib {

namespace fs = std::filesystem;

SessionLock::~SessionLock() {
  release();
}

bool SessionLock::tryAcquire(std::string* error) {
  // Repeated calls while held succeed without reopening, so a second descriptor never conflicts
  // with our own lock.
  if (_fd >= 0) return true;
  const fs::path path = coreHomeDir() / "session.lock";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  // flock belongs to the open file, so a second open in this same process
  // conflicts as well; children never inherit it (close-on-exec).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved first because close may overwrite it before the message is built.
    const int err = errno;
    ::close(fd);
    if (error)
      *error = err == EWOULDBLOCK
                   ? "data_folder_in_use: another MiraxoVPN process is connected with the data folder " +
                         dataDir().string()
                   : "cannot lock " + path.string() + ": " + std::strerror(err);
    return false;
  }
  _fd = fd;
  return true;
}

void SessionLock::release() {
  if (_fd < 0) return;
  ::flock(_fd, LOCK_UN);
  ::close(_fd);
  _fd = -1;
}

}  // namespace miraxo::corelib
