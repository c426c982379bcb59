/*
 * Encrypts secrets for storage with a per-user random key kept in a file. key() reads that key
 * lazily, creates it only when protect() needs it, and caches it; protect() and unprotect() share
 * the cache under one mutex. Stored values are the kMarker prefix followed by base64 of the nonce,
 * tag and ciphertext, and unprotect() passes unmarked text through unchanged.
 */
#include "app/platform/linux/sodium_secret_protector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace miraxo::platform {
namespace {

constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;

// Closes its descriptor when it leaves scope, so each early throw below still releases the file.
class Fd {
 public:
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() {
    if (_fd >= 0) ::close(_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return _fd; }

 private:
  int _fd;
};

// Appends the text for the current errno, so it belongs right after the failing system call.
[[noreturn]] void fail(const std::string& what) {
  throw SecretProtectionError(what + ": " + std::strerror(errno));
}

void ensureSodium() {
  if (sodium_init() < 0) throw SecretProtectionError("libsodium could not be initialised");
}

// Reads an existing key file; returns nullopt when it does not exist.
std::optional<std::string> readKeyFile(const std::filesystem::path& path) {
  // O_NOFOLLOW makes a link at the key's name fail to open instead of reading its target.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open key file " + path.string());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("cannot stat key file");
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    throw SecretProtectionError("key file is not a regular file of this user: " + path.string());
  // Another name for the key would outlive a reset and could sit anywhere.
  if (st.st_nlink != 1)
    throw SecretProtectionError("key file has other names (hard links): " + path.string());
  // A key readable by others is tightened rather than trusted as it is.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) fail("cannot restrict key file");
  // Checked after the permission fix: a file of any other length is refused rather than truncated
  // or padded.
  if (static_cast<std::size_t>(st.st_size) != kKeySize)
    throw SecretProtectionError("key file has the wrong size: " + path.string());
  std::string key(kKeySize, '\0');
  std::size_t got = 0;
  while (got < kKeySize) {
    const ssize_t n = ::read(fd.get(), key.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    // EINTR is retried; a file that ends early (read returns 0) or a read error ends in fail.
    if (n <= 0) fail("cannot read key file");
    got += static_cast<std::size_t>(n);
  }
  return key;
}

bool writeKey(int fd) {
  ::fchmod(fd, 0600);
  unsigned char key[kKeySize];
  randombytes_buf(key, sizeof key);
  const bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
  // The key is wiped from the stack whether or not the write succeeded; the caller reads it back
  // from the file.
  sodium_memzero(key, sizeof key);
  return ok;
}

// Writes a fresh key into an unnamed file and gives it its one name only when
// complete, so that a concurrent reader never sees a half-written key, two
// racing creators agree on one key (the name is created exclusively: an
// existing file or link there is never replaced or followed) and the key
// never has a second name.
void createKeyFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw SecretProtectionError("cannot create " + path.parent_path().string() + ": " + ec.message());
  ::chmod(path.parent_path().c_str(), 0700);

  // O_TMPFILE gives a file with no name in the key's folder, created with mode 0600.
  const int unnamed = ::open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    Fd fd(unnamed);
    if (!writeKey(fd.get())) fail("cannot write key file");
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    // Linking through /proc/self/fd gives the unnamed file its name. EEXIST means another creator
    // won, and that creator's key is the one read next.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 || errno == EEXIST)
      return;
    if (errno != ENOENT) fail("cannot install key file " + path.string());
    // No /proc: fall through to a named exclusive create.
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    fail("cannot create key file");
  }
  const int named = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (named < 0) {
    // Someone else created the file first; the caller reads that key.
    if (errno == EEXIST) return;
    fail("cannot create key file " + path.string());
  }
  Fd fd(named);
  if (!writeKey(fd.get())) {
    ::unlink(path.c_str());
    fail("cannot write key file");
  }
}

}  // namespace

SodiumSecretProtector::SodiumSecretProtector(std::filesystem::path keyFile) : _keyFile(std::move(keyFile)) {}

std::filesystem::path SodiumSecretProtector::defaultKeyFile() {
  std::filesystem::path base;
  // XDG_DATA_HOME counts only as an absolute path; otherwise HOME/.local/share is used, so
  // HOME=/home/u gives /home/u/.local/share/miraxovpn/secret.key.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    throw SecretProtectionError("no per-user data folder (HOME is not set)");
  }
  return base / "miraxovpn" / "secret.key";
}

const std::string& SodiumSecretProtector::key(bool create) {
  // Once loaded, the key is never reread, so later changes to the file do not affect this object.
  if (_key) return *_key;
  if (_keyFile.empty()) throw SecretProtectionError("no per-user data folder for the secret key");
  ensureSodium();
  auto loaded = readKeyFile(_keyFile);
  if (!loaded && create) {
    createKeyFile(_keyFile);
    // Reading again after creating picks up whichever key won a race, not necessarily the one just
    // written here.
    loaded = readKeyFile(_keyFile);
  }
  if (!loaded) throw SecretProtectionError("no key file at " + _keyFile.string());
  _key = std::move(loaded);
  return *_key;
}

bool SodiumSecretProtector::isProtected(std::string_view stored) const {
  return stored.substr(0, kMarker.size()) == kMarker;
}

std::string SodiumSecretProtector::protect(std::string_view plain) {
  std::lock_guard lock(_mutex);
  const std::string& k = key(true);
  // The layout is the 24-byte nonce, then the 16-byte tag and ciphertext written by
  // crypto_secretbox_easy. For 5 plain bytes the box is 45 bytes, and base64 turns it into 60
  // characters.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(k.data()));
  const std::size_t b64Len = sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(b64Len, '\0');
  sodium_bin2base64(out.data(), out.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL (61 for the 45-byte box), so the string is cut
  // back to the text.
  out.resize(std::strlen(out.c_str()));
  return std::string(kMarker) + out;
}

std::string SodiumSecretProtector::unprotect(std::string_view stored) {
  // Unmarked values come back as stored, such as texts saved before protection.
  if (!isProtected(stored)) return std::string(stored);
  std::lock_guard lock(_mutex);
  try {
    // create is false: decrypting never makes a key, and a missing key file ends in empty text
    // through the catch below.
    const std::string& k = key(false);
    const std::string_view b64 = stored.substr(kMarker.size());
    std::vector<unsigned char> box(b64.size());
    std::size_t boxLen = 0;
    // The buffer is as long as the base64 text, which exceeds the decoded size. A box shorter than
    // nonce plus tag cannot be opened and gives empty text.
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &boxLen, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        boxLen < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
      return {};
    const std::size_t plainLen = boxLen - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::string plain(plainLen, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   box.data() + crypto_secretbox_NONCEBYTES,
                                   boxLen - crypto_secretbox_NONCEBYTES, box.data(),
                                   reinterpret_cast<const unsigned char*>(k.data())) != 0)
      return {};
    return plain;
  } catch (const SecretProtectionError&) {
    return {};
  }
}

// Builds one shared instance on the first call, under a local mutex, and returns that same
// instance to every caller.
std::shared_ptr<SecretProtector> defaultSecretProtector() {
  static std::mutex mutex;
  static std::shared_ptr<SecretProtector> instance;
  std::lock_guard lock(mutex);
  if (!instance) {
    std::filesystem::path keyFile;
    try {
      keyFile = SodiumSecretProtector::defaultKeyFile();
    } catch (const SecretProtectionError&) {
      // Left empty: protect() then fails and nothing is stored in clear.
    }
    instance = std::make_shared<SodiumSecretProtector>(std::move(keyFile));
  }
  return instance;
}

}  // namespace miraxo::platform
