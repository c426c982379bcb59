/*
 * Tests PreferencesStore, a typed key-value store in an SQLite file that holds text, boolean and
 * text-list values. Each test gets a fresh folder under MIRAXO_TEST_TMP or the temp folder, and
 * the store file sits one uncreated folder deeper. The tests also cover file permissions and WAL
 * mode, the shared instance, and consistency after a forked writer is killed. They check that
 * every write syncs the write-ahead log, using a counting VFS installed as SQLite's default. Open,
 * corruption and write failures must surface as PreferencesError without the file being changed.
 */
#include "app/prefs/preferences_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace miraxo::prefs {
namespace {

namespace fs = std::filesystem;

class PreferencesStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("MIRAXO_TEST_TMP");
    _root = fs::path(base ? base : fs::temp_directory_path().c_str()) /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(_root);
    fs::create_directories(_root);
    // The "data" folder is not created here, so the store's constructor must make it.
    _file = _root / "data" / "prefs.sqlite3";
  }

  static std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Opens read-only so the check cannot alter the file. A sound database yields the single row
  // "ok"; otherwise the problem rows are joined together. An open failure returns an empty string.
  static std::string integrityCheck(const fs::path& p) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(
          db, "PRAGMA integrity_check",
          [](void* o, int, char** v, char**) {
            *static_cast<std::string*>(o) += v[0] ? v[0] : "";
            return 0;
          },
          &out, nullptr);
    }
    // Runs even when the open failed, because sqlite3_open_v2 may still hand back a handle that
    // needs releasing.
    sqlite3_close(db);
    return out;
  }

  // Runs `body` in a forked child; returns its exit status (or -signal).
  static int inChild(const std::function<int()>& body) {
    pid_t pid = fork();
    // The child leaves through _exit, so it skips the parent's atexit handlers and gtest teardown.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its code, and a signal gives the negated number; for example, SIGKILL,
    // number 9, gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  fs::path _root;
  fs::path _file;
};

TEST_F(PreferencesStoreTest, KeepsTheThreeTypesApartAndRejectsWrongTypeReads) {
  PreferencesStore store(_file);
  // The explicit length keeps the embedded NUL, giving 3 bytes where a C-string constructor would
  // stop after "a".
  const std::string withNul("a\0b", 3);
  store.setText("t", "日本 текст");
  store.setText("empty", "");
  store.setText("nul", withNul);
  store.setBool("b_true", true);
  store.setBool("b_false", false);
  store.setTextList("l", {"3", "", "列表"});
  // An empty list is stored as a value and reads back as an empty vector, not as absent.
  store.setTextList("l_empty", {});

  EXPECT_EQ(store.getText("t"), "日本 текст");
  EXPECT_EQ(store.getText("empty"), "");
  EXPECT_EQ(store.getText("nul"), withNul);
  EXPECT_EQ(store.getBool("b_true"), true);
  EXPECT_EQ(store.getBool("b_false"), false);
  EXPECT_EQ(store.getTextList("l"), (std::vector<std::string>{"3", "", "列表"}));
  EXPECT_EQ(store.getTextList("l_empty"), std::vector<std::string>{});

  EXPECT_EQ(store.getText("absent"), std::nullopt);
  EXPECT_EQ(store.getBool("absent"), std::nullopt);
  EXPECT_EQ(store.getTextList("absent"), std::nullopt);

  // Every cross-type read fails; "1"/"true"-looking texts are not booleans.
  store.setText("looks_bool", "1");
  store.setText("looks_list", "[\"a\"]");
  EXPECT_THROW(store.getBool("looks_bool"), PreferencesTypeError);
  EXPECT_THROW(store.getTextList("looks_list"), PreferencesTypeError);
  EXPECT_THROW(store.getText("b_true"), PreferencesTypeError);
  EXPECT_THROW(store.getTextList("b_false"), PreferencesTypeError);
  EXPECT_THROW(store.getText("l"), PreferencesTypeError);
  EXPECT_THROW(store.getBool("l_empty"), PreferencesTypeError);

  // A later set of another type replaces the value and its type.
  store.setBool("t", true);
  EXPECT_EQ(store.getBool("t"), true);
  EXPECT_THROW(store.getText("t"), PreferencesTypeError);
  EXPECT_EQ(store.typeOf("t"), PreferenceType::boolean);

  // A list element that is not valid UTF-8 is rejected, and nothing is stored under the key.
  EXPECT_THROW(store.setTextList("bad", {"\xff\xfe"}), PreferencesError);
  EXPECT_EQ(store.getTextList("bad"), std::nullopt);
}

TEST_F(PreferencesStoreTest, ValuesSurviveReopenAndRemoveAndClearAreKept) {
  {
    PreferencesStore store(_file);
    store.setText("keep", "v1");
    store.setText("keep", "v2");
    store.setBool("gone", true);
    store.setTextList("list", {"x", "y"});
    store.remove("gone");
    // Removing a key that was never set is not an error.
    store.remove("never_there");
  }
  {
    PreferencesStore store(_file);
    EXPECT_EQ(store.getText("keep"), "v2");
    EXPECT_EQ(store.getBool("gone"), std::nullopt);
    EXPECT_EQ(store.getTextList("list"), (std::vector<std::string>{"x", "y"}));
    // Only keys still present are listed; "gone" was removed.
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"keep", "list"}));
    store.clear();
    EXPECT_TRUE(store.keys().empty());
  }
  PreferencesStore store(_file);
  // clear persists across a reopen.
  EXPECT_TRUE(store.keys().empty());
}

TEST_F(PreferencesStoreTest, DatabaseIsPrivateToTheUser) {
  ::umask(022);
  PreferencesStore store(_file);
  store.setText("k", "v");
  struct stat st {};
  ASSERT_EQ(::stat(_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  fs::path wal = _file.string() + "-wal";
  // The WAL file exists only while a connection is open in WAL mode.
  ASSERT_TRUE(fs::exists(wal)) << "journal is not in WAL mode";
  ASSERT_EQ(::stat(wal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(PreferencesStoreTest, InstanceLivesInTheUserDataFolder) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (!data) GTEST_SKIP() << "XDG_DATA_HOME is not set (run through run_isolated.sh)";
  EXPECT_EQ(PreferencesStore::defaultPath(), fs::path(data) / "miraxovpn" / "preferences.sqlite3");
  PreferencesStore& a = PreferencesStore::instance();
  // instance hands back the same object on every call.
  EXPECT_EQ(&a, &PreferencesStore::instance());
  a.setBool("ui_dev_mode_unlocked", true);
  EXPECT_TRUE(fs::exists(PreferencesStore::defaultPath()));
}

TEST_F(PreferencesStoreTest, ChildKilledInTheMiddleOfWritesLeavesAConsistentStore) {
  { PreferencesStore init(_file); }
  int acks[2];
  // The child writes each counter value down this pipe only after both sets return, so the parent
  // knows which writes completed.
  ASSERT_EQ(pipe(acks), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(acks[0]);
    try {
      PreferencesStore store(_file);
      const std::string filler(2000, 'x');
      // The loop never ends on its own. Only SIGKILL stops it, and exit codes 2 and 3 mean the
      // child failed, which the WIFSIGNALED check reports.
      for (unsigned i = 1;; ++i) {
        store.setText("counter", std::to_string(i));
        // Fifty rotating list keys with 2000-byte filler keep many pages changing, so the kill
        // lands during real write work.
        store.setTextList("list_" + std::to_string(i % 50), {std::to_string(i), filler});
        // Acknowledge only after both sets have returned.
        if (write(acks[1], &i, sizeof i) != sizeof i) _exit(3);
      }
    } catch (...) {
      _exit(2);
    }
  }
  close(acks[1]);
  unsigned last = 0, value = 0;
  while (last < 300 && read(acks[0], &value, sizeof value) == sizeof value) last = value;
  // The child is killed only after at least 300 acknowledgements.
  kill(pid, SIGKILL);
  // Drain what the child acknowledged before it died.
  while (read(acks[0], &value, sizeof value) == sizeof value) last = value;
  close(acks[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Dying by the signal is required; exiting by itself would mean an exception or a failed pipe
  // write.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);
  ASSERT_GE(last, 300u);

  EXPECT_EQ(integrityCheck(_file), "ok");
  PreferencesStore store(_file);
  auto counter = store.getText("counter");
  ASSERT_TRUE(counter.has_value());
  // Every acknowledged write is there; at most the one in flight went further.
  unsigned stored = static_cast<unsigned>(std::stoul(*counter));
  // The write for last+1 may commit before its acknowledgement is sent. So if the last
  // acknowledgement was 312, the stored counter may be 312 or 313.
  EXPECT_GE(stored, last);
  EXPECT_LE(stored, last + 1);
  // Key last%50 was last written at iteration last; its next write would be last+50, beyond
  // anything that can have committed.
  auto list = store.getTextList("list_" + std::to_string(last % 50));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ((*list)[0], std::to_string(last));
}

// A VFS over the default one that counts the syncs of write-ahead logs. Installed as the default
// while it lives, so the store under test uses it without knowing.
class SyncCountingVfs {
 public:
  // Copies the current default VFS, replaces only xOpen, and registers the copy as the default.
  // szOsFile grows so the wrapper header sits in front of the real file's storage in the same
  // allocation.
  SyncCountingVfs() {
    _real = sqlite3_vfs_find(nullptr);
    _vfs = *_real;
    _vfs.zName = "sync-counting";
    _vfs.szOsFile = static_cast<int>(sizeof(File)) + _real->szOsFile;
    _vfs.pAppData = this;
    _vfs.xOpen = open;
    sqlite3_vfs_register(&_vfs, 1);
  }
  ~SyncCountingVfs() {
    // Puts the previous default VFS back, so later tests open files directly.
    sqlite3_vfs_unregister(&_vfs);
    sqlite3_vfs_register(_real, 1);
  }
  int walSyncs() const { return _walSyncs; }

 private:
  // base must come first so SQLite's sqlite3_file pointer can be cast to File. The real file
  // object lives right after this struct.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    SyncCountingVfs* owner;
    bool wal;
  };
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = static_cast<SyncCountingVfs*>(vfs->pAppData);
    auto* f = reinterpret_cast<File*>(file);
    // f+1 is the storage reserved by the enlarged szOsFile.
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->owner = self;
    f->wal = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = self->_real->xOpen(self->_real, name, f->real, flags, outFlags);
    // If the real open left no methods, the wrapper leaves pMethods null as well, so SQLite does
    // not call xClose on it.
    f->base.pMethods = f->real->pMethods ? &kMethods : nullptr;
    return rc;
  }

  static const sqlite3_io_methods kMethods;

  sqlite3_vfs* _real;
  sqlite3_vfs _vfs;
  int _walSyncs = 0;
};

// A version-3 method table. Every entry forwards to the real file, and xSync also counts, but only
// for files opened as write-ahead logs.
const sqlite3_io_methods SyncCountingVfs::kMethods = {
    3,
    [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
    [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xRead(real(f), b, n, o);
    },
    [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xWrite(real(f), b, n, o);
    },
    [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); },
    [](sqlite3_file* f, int flags) {
      auto* file = reinterpret_cast<File*>(f);
      if (file->wal) ++file->owner->_walSyncs;
      return real(f)->pMethods->xSync(real(f), flags);
    },
    [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); },
    [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); },
    [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); },
    [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); },
    [](sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); },
    [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
    [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
    [](sqlite3_file* f, int i, int n, int w, void volatile** p) {
      return real(f)->pMethods->xShmMap(real(f), i, n, w, p);
    },
    [](sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); },
    [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
    [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); },
    [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      return real(f)->pMethods->xFetch(real(f), o, n, p);
    },
    [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); },
};

TEST_F(PreferencesStoreTest, EveryWriteIsSyncedToTheWriteAheadLogBeforeItReturns) {
  // The VFS is built before the store, so the store's connection opens through it.
  SyncCountingVfs vfs;
  PreferencesStore store(_file);
  const std::pair<const char*, std::function<void()>> writes[] = {
      {"setText", [&] { store.setText("ui_language", "ru"); }},
      {"setBool", [&] { store.setBool("ui_tun_mode_enabled", true); }},
      {"setTextList", [&] { store.setTextList("failover_base_urls", {"https://a.example"}); }},
      {"remove", [&] { store.remove("ui_language"); }},
      {"clear", [&] { store.clear(); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    const int before = vfs.walSyncs();
    write();
    // Each write must sync the write-ahead log at least once before returning.
    EXPECT_GE(vfs.walSyncs(), before + 1);
  }
}

TEST_F(PreferencesStoreTest, OpenFailuresAreReportedAndNeverReplaceTheFile) {
  // Parent "folder" is a regular file: nothing can be created there.
  fs::create_directories(_root);
  // A regular file where a parent folder is needed, so the store cannot create its path.
  std::ofstream(_root / "plain") << "x";
  EXPECT_THROW(PreferencesStore(_root / "plain" / "prefs.sqlite3"), PreferencesError);

  // A file that is not a database at all.
  fs::create_directories(_file.parent_path());
  const std::string garbage(8192, '\x5a');
  std::ofstream(_file, std::ios::binary) << garbage;
  try {
    PreferencesStore store(_file);
    ADD_FAILURE() << "garbage file was accepted";
  } catch (const PreferencesError& e) {
    // The error text must name the file's path.
    EXPECT_NE(std::string(e.what()).find(_file.string()), std::string::npos) << e.what();
  }
  // The unreadable file is left byte for byte as it was.
  EXPECT_EQ(readAll(_file), garbage);
}

TEST_F(PreferencesStoreTest, DamagedPagesAreReportedNotRepaired) {
  {
    PreferencesStore store(_file);
    for (int i = 0; i < 60; ++i) store.setText("key_" + std::to_string(i), std::string(1000, 'v'));
  }
  // On close the WAL was folded into the main file, so the edits below reach all the data the next
  // open will read.
  ASSERT_FALSE(fs::exists(_file.string() + "-wal")) << "the WAL should be folded in on close";
  std::string bytes = readAll(_file);
  // More than four 4096-byte pages, so the scribbling reaches table pages and not only the header.
  ASSERT_GT(bytes.size(), 4096u * 4);
  // Scribble over the b-tree pages after the header page.
  for (size_t i = 4096 + 8; i < bytes.size(); i += 97) bytes[i] = '\x7f';
  std::ofstream(_file, std::ios::binary | std::ios::trunc) << bytes;

  // Open must report the damage and leave the damaged bytes exactly as written.
  EXPECT_THROW(PreferencesStore{_file}, PreferencesError);
  EXPECT_EQ(readAll(_file), bytes);
}

TEST_F(PreferencesStoreTest, WriteFailureIsReportedToTheCaller) {
  { PreferencesStore init(_file); }
  // A file size limit makes the write fail even for root.
  int rc = inChild([this] {
    // Ignoring SIGXFSZ turns going past the size limit into a failed write instead of a killed
    // child.
    signal(SIGXFSZ, SIG_IGN);
    PreferencesStore store(_file);
    // A 64 KiB limit against a 1 MiB value makes the write fail whatever the user's rights.
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      store.setText("big", std::string(1 << 20, 'b'));
      return 1;
    } catch (const PreferencesError&) {
    }
    try {
      // Codes: 1 means the write succeeded, 3 means the failed value is still visible, 4 means the
      // read failed, and 0 is the expected result.
      return store.getText("big").has_value() ? 3 : 0;
    } catch (const PreferencesError&) {
      return 4;
    }
  });
  EXPECT_EQ(rc, 0);
  PreferencesStore store(_file);
  // The parent, without the limit, also sees no value.
  EXPECT_EQ(store.getText("big"), std::nullopt);
}

}  // namespace
}  // namespace miraxo::prefs
