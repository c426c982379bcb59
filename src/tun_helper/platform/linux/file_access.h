// File access on behalf of another user: what a caller may read, and who may read the files the
// service writes for the desktop user.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace miraxo::tun {

// Whether `uid` can open `path` for reading, decided by the kernel with that user's identity (its
// groups, the modes along the path, ACLs) rather than the service's. Returns "" when it can, else
// the system's text.
std::string checkReadableBy(const std::string& path, uid_t uid);

// Makes an open file or folder private to its owner (0600, folders 0700) and, when `reader` is
// set, lets that one user read it (and search the folder) through an access ACL. "" on success,
// else the system's text; the owner-only mode is set even when the ACL cannot be.
std::string restrictToOwnerAndReader(int fd, bool folder, std::optional<uid_t> reader);

}  // namespace miraxo::tun
