/*
 * Decides who may drive the service and what a core start may touch. A caller is identified by
 * matching the accepted loopback connection against the system TCP table to find the owning
 * process. The user SID in that process's token then gives the identity, marked privileged when it
 * is LocalSystem or an enabled administrator. AccessPolicy combines that identity with the
 * registry configuration (install user SID and extra core folders) to admit callers. It also
 * checks an executable's folder, whether a configuration file is readable as the caller, and that
 * an output file lies inside the protected log folder. Paths are compared after GetFullPathNameW
 * normalisation and lowercasing.
 */
#include "platform/windows/win_access.h"

#include <aclapi.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "constants.h"
#include "logger.h"
#include "platform/windows/win_util.h"

namespace miraxo::tun {
namespace {

constexpr const char* kSystemSid = "S-1-5-18";

// Used so that path comparisons ignore letter case.
std::wstring lowerWide(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(::towlower(c)); });
  return s;
}

// Gives empty text when the SID cannot be converted; the system-allocated string is released with
// LocalFree.
std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = narrow(text);
  ::LocalFree(text);
  return out;
}

// The first call only learns the needed size; an empty buffer means the query failed.
std::vector<unsigned char> tokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS cls) {
  DWORD size = 0;
  ::GetTokenInformation(token, cls, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !::GetTokenInformation(token, cls, buf.data(), size, &size)) return {};
  return buf;
}

// Builds the built-in Administrators SID and looks for it among the token's groups.
bool enabledAdministrator(HANDLE token) {
  const auto buf = tokenInfo(token, TokenGroups);
  if (buf.empty()) return false;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &admins))
    return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buf.data());
  bool found = false;
  for (DWORD i = 0; i < groups->GroupCount && !found; ++i) {
    const auto& g = groups->Groups[i];
    // A filtered (not elevated) token carries the group for deny only.
    found = ::EqualSid(g.Sid, admins) && (g.Attributes & SE_GROUP_ENABLED) &&
            !(g.Attributes & SE_GROUP_USE_FOR_DENY_ONLY);
  }
  ::FreeSid(admins);
  return found;
}

}  // namespace

// Returns nullopt for non-IPv4 ends, a failed table query or no matching row.
std::optional<DWORD> peerProcessId(SOCKET connection) {
  sockaddr_in local{}, remote{};
  int len = sizeof local;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  len = sizeof remote;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&remote), &len) != 0) return std::nullopt;
  if (local.sin_family != AF_INET || remote.sin_family != AF_INET) return std::nullopt;
  std::vector<unsigned char> buf(16 * 1024);
  // The table can grow between calls, so a too-small buffer is regrown to the reported size plus
  // 4096 bytes and retried, at most 4 times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    const DWORD r = ::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (r == ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(size + 4096);
      continue;
    }
    if (r != NO_ERROR) return std::nullopt;
    // The peer's row: its local end is the peer's address, its remote end is ours. Ports are in
    // network order in the low 16 bits.
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      // Casting to u_short keeps the low 16 bits, which are already in network order like
      // sin_port, so no byte swap is needed.
      if (row.dwLocalAddr == remote.sin_addr.s_addr &&
          static_cast<u_short>(row.dwLocalPort) == remote.sin_port &&
          row.dwRemoteAddr == local.sin_addr.s_addr &&
          static_cast<u_short>(row.dwRemotePort) == local.sin_port) {
        return row.dwOwningPid;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<CallerIdentity> processIdentity(DWORD pid) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return std::nullopt;
  UniqueHandle token(raw);
  const auto user = tokenInfo(token.get(), TokenUser);
  if (user.empty()) return std::nullopt;
  CallerIdentity id;
  id.pid = pid;
  id.sid = sidText(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  if (id.sid.empty()) return std::nullopt;
  // privileged is true for LocalSystem, or for a token whose Administrators group is enabled and
  // not deny-only.
  id.privileged = id.sid == kSystemSid || enabledAdministrator(token.get());
  return id;
}

std::optional<CallerIdentity> callerOf(SOCKET connection) {
  const auto pid = peerProcessId(connection);
  return pid ? processIdentity(*pid) : std::nullopt;
}

std::string describeCaller(const std::optional<CallerIdentity>& caller) {
  return caller ? caller->sid : "an unknown caller";
}

std::string defaultHelperConfigPath() {
  return std::string("SYSTEM\\CurrentControlSet\\Services\\") + kServiceName + "\\Parameters";
}

HelperConfig loadHelperConfig(const std::string& keyPath, std::string&) {
  HelperConfig config;
  const std::wstring key = widen(keyPath);
  wchar_t text[256] = {};
  // Size is in bytes and one wide character short of the buffer, so the value stays terminated. A
  // longer value makes the call fail and leaves installUserSid empty.
  DWORD size = sizeof text - sizeof(wchar_t);
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"InstallUserSid", RRF_RT_REG_SZ, nullptr, text,
                     &size) == ERROR_SUCCESS)
    config.installUserSid = narrow(text);
  DWORD multiSize = 0;
  // The first call learns the byte size of the multi-string; when the value is absent, coreDirs
  // stays empty.
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"CoreDirs", RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                     &multiSize) == ERROR_SUCCESS &&
      multiSize > 0) {
    // The one extra character guarantees the final empty string that ends the walk below.
    std::wstring multi(multiSize / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"CoreDirs", RRF_RT_REG_MULTI_SZ, nullptr,
                       multi.data(), &multiSize) == ERROR_SUCCESS) {
      // Each entry ends with a null, and the walk stops at the first empty entry.
      for (const wchar_t* p = multi.c_str(); *p != L'\0'; p += wcslen(p) + 1)
        config.coreDirs.push_back(narrow(p));
    }
  }
  return config;
}

std::string saveInstallUser(const std::string& keyPath, const std::string& sid) {
  const std::wstring value = widen(sid);
  const LSTATUS r =
      ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, widen(keyPath).c_str(), L"InstallUserSid", REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  return r == ERROR_SUCCESS ? std::string() : systemErrorText(static_cast<DWORD>(r));
}

std::string defaultCoreLogDir() {
  return programDataDirectory() + "\\MiraxoVPN\\tun-logs";
}

std::string fullPath(const std::string& path) {
  if (path.empty()) return {};
  const std::wstring wide = widen(path);
  // With a zero-size buffer the call returns the length needed including the terminator. The
  // second call returns the length written without it, so m >= n means the result no longer
  // fitted.
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  const DWORD m = ::GetFullPathNameW(wide.c_str(), n, out.data(), nullptr);
  if (m == 0 || m >= n) return {};
  out.resize(m);
  while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return narrow(out);
}

bool sameDirectory(const std::string& a, const std::string& b) {
  const std::string fa = fullPath(a), fb = fullPath(b);
  // An unresolvable first path never matches anything, not even another unresolvable path.
  return !fa.empty() && lowerWide(widen(fa)) == lowerWide(widen(fb));
}

bool isInside(const std::string& path, const std::string& dir) {
  const std::wstring p = lowerWide(widen(fullPath(path)));
  std::wstring d = lowerWide(widen(fullPath(dir)));
  if (p.empty() || d.empty()) return false;
  // The trailing separator keeps a sibling such as "C:\logs2\a" from matching "C:\logs". Requiring
  // p to be longer excludes the folder itself.
  if (d.back() != L'\\') d += L'\\';
  return p.size() > d.size() && p.compare(0, d.size(), d) == 0;
}

// The log folder is normalised once, here. If it cannot be, _logDir is empty, and prepareLogDir
// and checkLogPath refuse.
AccessPolicy::AccessPolicy(HelperConfig config, std::string helperDir, std::string logDir)
    : _config(std::move(config)), _helperDir(std::move(helperDir)), _logDir(fullPath(logDir)) {}

namespace {

// Creates each prefix of dir in turn. Returns "" when dir ends up as an existing directory, else
// the error text.
std::string createDirectories(const std::string& dir) {
  const std::wstring wide = widen(dir);
  // The search starts at index 3 to pass a drive root such as "C:\". For
  // "C:\ProgramData\X\tun-logs" it creates "C:\ProgramData", then "C:\ProgramData\X", then the
  // whole path.
  for (size_t pos = wide.find(L'\\', 3);; pos = wide.find(L'\\', pos + 1)) {
    const std::wstring part = pos == std::wstring::npos ? wide : wide.substr(0, pos);
    if (!part.empty() && part.back() != L':' && !::CreateDirectoryW(part.c_str(), nullptr)) {
      const DWORD e = ::GetLastError();
      // An existing prefix is fine; access denied is tolerated only when the prefix exists anyway.
      if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED) return systemErrorText(e);
      if (e == ERROR_ACCESS_DENIED && ::GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES)
        return systemErrorText(e);
    }
    if (pos == std::wstring::npos) break;
  }
  // This final check catches a file standing where the folder should be.
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
    return systemErrorText(ERROR_PATH_NOT_FOUND);
  return {};
}

}  // namespace

std::string AccessPolicy::prepareLogDir() {
  if (_logDir.empty()) return systemErrorText(ERROR_INVALID_NAME);
  if (auto e = createDirectories(_logDir); !e.empty()) return e;
  // SYSTEM and administrators: full control; the install user: read. Inherited by what the
  // service creates inside, and nothing inherited from ProgramData (where every user may add).
  std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  if (!_config.installUserSid.empty()) sddl += L"(A;OICI;FR;;;" + widen(_config.installUserSid) + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  // In the SDDL, P blocks inheritance from the parent, OICI passes each entry to files and
  // subfolders, FA is full access and FR is read.
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return lastErrorText();
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring path = widen(_logDir);
  // PROTECTED_DACL_SECURITY_INFORMATION replaces whatever the folder inherited. sd is freed only
  // after this call, because dacl points into it.
  const DWORD r = ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, dacl, nullptr);
  ::LocalFree(sd);
  return r == ERROR_SUCCESS ? std::string() : systemErrorText(r);
}

bool AccessPolicy::callerAllowed(const std::optional<CallerIdentity>& caller) const {
  if (!caller) return false;
  if (caller->privileged) return true;
  // With no install user recorded, only privileged callers are allowed.
  return !_config.installUserSid.empty() && caller->sid == _config.installUserSid;
}

std::string AccessPolicy::checkExecutable(const std::string& path, std::string& resolved) const {
  const std::string full = fullPath(path);
  const DWORD attrs = full.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(widen(full).c_str());
  // Directories and reparse points at the final name are refused, so a link cannot be named in
  // place of the file.
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return "executable_not_allowed";
  const std::string dir = parentDirectory(full);
  bool allowed = !_helperDir.empty() && sameDirectory(dir, _helperDir);
  // The folder comparison is exact: a file in a subfolder of an allowed folder is refused.
  for (const auto& d : _config.coreDirs) allowed = allowed || sameDirectory(dir, d);
  if (!allowed) return "executable_not_allowed";
  resolved = full;
  return {};
}

std::string AccessPolicy::checkConfigPath(const std::string& path, const CallerIdentity& caller) const {
  const std::wstring wide = widen(fullPath(path));
  const DWORD attrs = wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
    return "config_path_not_allowed";
  // Privileged callers may name any existing file.
  if (caller.privileged) return {};
  // Open it as the caller: a thread of our own impersonates the caller's token, so the file
  // system decides with that user's rights, not the service's.
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, caller.pid));
  HANDLE raw = nullptr;
  if (!process || !::OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, &raw))
    return "config_path_not_allowed";
  UniqueHandle token(raw);
  HANDLE dup = nullptr;
  // Only an impersonation token can be attached to a thread, so the caller's primary token is
  // duplicated into one.
  if (!::DuplicateTokenEx(token.get(), TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, SecurityImpersonation,
                          TokenImpersonation, &dup))
    return "config_path_not_allowed";
  UniqueHandle impersonation(dup);
  bool readable = false;
  // The impersonation is set on a separate thread so that no service thread changes identity; join
  // makes readable safe to read afterwards.
  std::thread([&] {
    if (!::SetThreadToken(nullptr, impersonation.get())) return;
    UniqueHandle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    readable = static_cast<bool>(file);
    ::RevertToSelf();
  }).join();
  return readable ? std::string() : "config_path_not_allowed";
}

std::string AccessPolicy::checkLogPath(const std::string& path) const {
  return !_logDir.empty() && isInside(path, _logDir) ? std::string() : "log_path_not_allowed";
}

OutputFile AccessPolicy::openLog(const std::string& path, std::string& error) const {
  const std::string full = fullPath(path);
  if (auto e = createDirectories(parentDirectory(full)); !e.empty()) {
    error = "mkdir_log:" + e;
    return {};
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // FILE_APPEND_DATA makes every write land at the end, and OPEN_ALWAYS creates or opens the file.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point at the name itself instead of following it.
  // The inheritable handle lets the core write to the file.
  HANDLE h = ::CreateFileW(widen(full).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "open_log:" + lastErrorText();
    return {};
  }
  return OutputFile(reinterpret_cast<std::intptr_t>(h));
}

}  // namespace miraxo::tun
