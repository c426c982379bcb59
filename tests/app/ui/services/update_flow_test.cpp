// The update prompt and download dialog against a loopback file server:
// redirects, 404, a body without a length, cancel, and the rule that only
// an archive signed with the configured key is unpacked, and only safely.
#include "app/ui/backends/update/update_flow.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/messages/view_services.h"
#include "controller_fakes.h"

namespace miraxo::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using controller::testing::ControllerTest;

// Uses the standard base64 alphabet. The encoded length counts the NUL that sodium_bin2base64
// writes, and the resize drops it: 32 key bytes give 44 characters plus NUL.
std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// An archive in memory: name → content (a trailing "/" makes a folder).
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  // libarchive writes into this fixed 1 MiB buffer and reports in `used` how many bytes it filled.
  // Only that prefix is returned.
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, content] : files) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // A name ending in "/" becomes a folder entry with size 0 and no data. Other entries declare
    // their content size in the header, which bounds the data the entry takes.
    const bool dir = name.back() == '/';
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    // Every entry gets mode 0755, so an unpacked program file keeps its execute bits.
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    if (!dir) archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the zip, so `used` holds the full size only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

class UpdateFlowTest : public ControllerTest {
 protected:
  UpdateFlowTest() {
    // sodium_init returns 0, or 1 if already initialised, and a negative value on failure. It must
    // succeed before keys are made.
    EXPECT_GE(sodium_init(), 0);
    L10nBridge::instance().setLanguage(AppLanguage::en);
    // A fresh key pair per fixture: the public half goes to each flow, and the secret half signs
    // archives in sign().
    crypto_sign_keypair(_pk, _sk);
    setViewServicesForTesting({&scheduler, store.get()});
    const char* tmp = std::getenv("MIRAXO_TEST_TMP");
    // The process id plus a counter gives each fixture its own install folder, so neither parallel
    // processes nor successive tests share files.
    install = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
              ("install-" + std::to_string(::getpid()) + "-" + std::to_string(++_counter));
    fs::remove_all(install);
    fs::create_directories(install);
    // The installed program reads "old", so a test can check it is untouched when nothing is
    // installed.
    std::ofstream(install / "miraxovpn") << "old";

    good =
        makeZip({{"MiraxoVPN/", ""}, {"MiraxoVPN/miraxovpn", "#!/bin/sh\nnew\n"}, {"MiraxoVPN/lib.so", "x"}});
    _server.Get("/files/app-2.0.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(good, "application/zip");
    });
    // Each archive's detached signature, as the test sets it.
    _server.Get(R"(/(files/[a-z0-9.-]+|download|slow\.zip)\.sig)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // The map is locked because the server thread reads it while flowFor() rewrites
                  // it on the test thread.
                  std::lock_guard lock(_mutex);
                  // The capture is the archive path without ".sig", used as the key into
                  // `signatures`. A path with no entry is answered 404, which the flow sees as a
                  // missing signature.
                  const auto found = signatures.find(req.matches[1].str());
                  if (found == signatures.end()) {
                    res.status = 404;
                    return;
                  }
                  res.set_content(found->second, "text/plain");
                });
    // Every hop's signature redirects to the real archive's signature, so a download that starts
    // at a hop can still be verified.
    _server.Get(R"(/hop/(\d+)\.sig)", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/files/app-2.0.zip.sig");
    });
    // The "../" entry names a path outside whatever folder the archive is unpacked into.
    evil = makeZip({{"../escaped", "x"}, {"miraxovpn", "new"}});
    _server.Get("/files/evil.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(evil, "application/zip");
    });
    _server.Get("/download", [this](const httplib::Request&, httplib::Response& res) {
      // A chunked body carries no Content-Length, so the flow never learns the total size.
      res.set_chunked_content_provider("application/zip", [this](size_t, httplib::DataSink& sink) {
        sink.write(good.data(), good.size());
        sink.done();
        return true;
      });
    });
    // Each hop redirects to the hop one lower, and hop 0 to the archive. Hop N therefore costs N +
    // 1 redirects: 9 gives 10, and 10 gives 11.
    _server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1].str());
      res.set_redirect(left == 0 ? "/files/app-2.0.zip" : "/hop/" + std::to_string(left - 1));
    });
    _server.Get("/slow.zip", [this](const httplib::Request&, httplib::Response& res) {
      // The response announces twice the archive's size but sends only the first half. The next
      // call blocks until released, then returns false to abort, so the download stays open until
      // it is cancelled.
      res.set_content_provider(good.size() * 2, "application/zip",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(good.data(), good.size());
                                   return true;
                                 }
                                 std::unique_lock lock(_mutex);
                                 _released.wait(lock, [this] { return _release; });
                                 return false;
                               });
    });
    // An OS-chosen free port on loopback only; url() builds every address from it.
    _port = _server.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    // A stop() before the accept loop runs would be lost; wait for it.
    for (int i = 0; i < 5000 && !_server.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The controller starts only once the server accepts connections.
    start();
  }
  ~UpdateFlowTest() override {
    setViewServicesForTesting({});
    {
      std::lock_guard lock(_mutex);
      // Releasing the blocked "/slow.zip" handler before stop() keeps its thread from waiting
      // forever while the server shuts down and the thread is joined.
      _release = true;
    }
    _released.notify_all();
    _server.stop();
    _thread.join();
    fs::remove_all(install);
  }

  QString url(const std::string& path) const {
    return QString::fromStdString("http://127.0.0.1:" + std::to_string(_port) + path);
  }
  // Produces the base64 detached signature that both the prompt's "signature" field and the ".sig"
  // responses carry.
  QString sign(const std::string& bytes) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         _sk);
    return QString::fromStdString(base64(sig, sizeof sig));
  }
  // `signature` is served beside every archive; "-" serves none.
  std::unique_ptr<UpdateFlow> flowFor(const QString& address, const QString& signature, bool forced = false) {
    {
      std::lock_guard lock(_mutex);
      // Clearing first means a flow never sees an earlier flow's signatures. "-" leaves all four
      // paths unsigned, so every ".sig" request gets 404.
      signatures.clear();
      if (signature != "-") {
        for (const char* path : {"files/app-2.0.zip", "files/evil.zip", "download", "slow.zip"}) {
          signatures[path] = signature.toStdString();
        }
      }
    }
    auto flow = std::make_unique<UpdateFlow>();
    // This key matches the fixture's secret key, so sign() output verifies unless a test clears
    // the key afterwards.
    flow->setPublicKey(QString::fromStdString(base64(_pk, sizeof _pk)));
    flow->setPage(controller.get());
    // The installation root and program name; unpacking goes under "temp/update" here, as
    // unpacked() assumes.
    flow->setInstallation({QString::fromStdString(install.string()), "miraxovpn"});
    // Exit codes are recorded rather than ending the test process.
    flow->setExit([this](int code) { exits.push_back(code); });
    // As in the view: a closed prompt clears the page sink's request.
    UpdateFlow* raw = flow.get();
    QObject::connect(raw, &UpdateFlow::promptClosed, raw, [raw] { raw->setPrompt({}); });
    // "forced" decides whether the prompt may be dismissed. "downloadUrl" and "signature" drive
    // the download and its check.
    flow->setPrompt({{"version", "2.0"},
                     {"currentVersion", "1.2"},
                     {"forced", forced},
                     {"title", "New"},
                     {"content", ""},
                     {"downloadUrl", address},
                     {"changelogUrl", ""},
                     {"signature", signature}});
    return flow;
  }
  // Runs the real event loop until `done` holds, at most 10 s.
  static bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }
  static bool settled(const UpdateFlow& flow) {
    // Ready and Error are the two phases a finished download settles in.
    return flow.phase() == UpdateFlow::Phase::Ready || flow.phase() == UpdateFlow::Phase::Error;
  }
  fs::path unpacked(const std::string& folder) const { return install / "temp/update" / folder; }

  fs::path install;
  std::string good, evil;
  std::map<std::string, std::string> signatures;  // path (without ".sig") → served text
  std::vector<int> exits;

 private:
  unsigned char _pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char _sk[crypto_sign_SECRETKEYBYTES];
  httplib::Server _server;
  std::thread _thread;
  int _port = 0;
  std::mutex _mutex;
  std::condition_variable _released;
  bool _release = false;
  static inline int _counter = 0;
};

TEST_F(UpdateFlowTest, ASignedArchiveBehindRedirectsIsUnpackedAndHandedOver) {
  auto flow = flowFor(url("/hop/9"), sign(good));  // 10 redirects in all
  flow->updateNow();
  EXPECT_FALSE(flow->promptOpen());
  ASSERT_TRUE(flow->dialogOpen());
  ASSERT_TRUE(waitUntil([&] { return settled(*flow); }));
  ASSERT_EQ(flow->phase(), UpdateFlow::Phase::Ready) << flow->errorText().toStdString();
  EXPECT_EQ(flow->dialogTitle(), "Update Ready");
  // The name comes from the address asked for ("/hop/9" has no dot).
  EXPECT_TRUE(fs::exists(unpacked("update/MiraxoVPN/miraxovpn")));
  EXPECT_EQ(flow->percentText(), "100%");

  QStringList started;
  // The starter stands in for launching a process: it records the program and arguments and
  // reports success with pid 4242.
  flow->setStarter([&](const QString& program, const QStringList& args, qint64* pid) {
    started << program << args;
    *pid = 4242;
    return true;
  });
  flow->restartNow();
  flow->restartNow();  // ignored while launching
  EXPECT_TRUE(flow->launching());
  // After 150 ms the update script has been started with /bin/sh, but the app has not exited yet.
  scheduler.advance(150ms);
  EXPECT_EQ(started,
            (QStringList{"/bin/sh", QString::fromStdString((install / "temp/update/update.sh").string())}));
  EXPECT_TRUE(exits.empty());
  // The exit with code 0 comes 500 ms later, 650 ms after the restart.
  scheduler.advance(500ms);
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(UpdateFlowTest, NothingIsUnpackedWithoutAMatchingSignature) {
  struct Case {
    const char* label;
    QString signature;
    bool keyConfigured;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"missing", "-", true, "The update's signature is missing or does not match. Nothing was installed."},
      {"other bytes", sign("something else"), true,
       "The update's signature is missing or does not match. Nothing was installed."},
      {"no key configured", sign(good), false,
       "No update key is configured, so this update cannot be verified. Nothing was installed."},
  };
  for (const Case& c : cases) {
    auto flow = flowFor(url("/files/app-2.0.zip"), c.signature);
    // The key is cleared after flowFor, so the signature itself is valid but there is nothing to
    // check it against.
    if (!c.keyConfigured) flow->setPublicKey("");
    flow->updateNow();
    ASSERT_TRUE(waitUntil([&] { return settled(*flow); })) << c.label;
    EXPECT_EQ(flow->phase(), UpdateFlow::Phase::Error) << c.label;
    EXPECT_EQ(flow->errorText().toStdString(), c.error) << c.label;
    // In every case nothing is unpacked and the installed program still reads "old".
    EXPECT_FALSE(fs::exists(unpacked("app-2.0"))) << c.label;
    std::string installed;
    std::getline(std::ifstream(install / "miraxovpn"), installed);
    EXPECT_EQ(installed, "old") << c.label;
  }
}

TEST_F(UpdateFlowTest, AnArchiveThatEscapesItsFolderIsRefused) {
  auto flow = flowFor(url("/files/evil.zip"), sign(evil));
  flow->updateNow();
  ASSERT_TRUE(waitUntil([&] { return settled(*flow); }));
  EXPECT_EQ(flow->errorText().toStdString(),
            "The update archive contains unsafe entries and was rejected. Nothing was installed.");
  EXPECT_FALSE(fs::exists(install / "temp/escaped"));
  EXPECT_FALSE(fs::exists(unpacked("evil")));
}

TEST_F(UpdateFlowTest, StatusLengthAndRedirectFailures) {
  // No handler serves this path, so the server answers 404.
  auto missing = flowFor(url("/files/none.zip"), sign(good));
  missing->updateNow();
  ASSERT_TRUE(waitUntil([&] { return settled(*missing); }));
  EXPECT_EQ(missing->errorText(), "Server returned 404. Please try again later.");
  EXPECT_EQ(missing->dialogTitle(), "Update Failed");

  auto tooFar = flowFor(url("/hop/10"), sign(good));  // 11 redirects
  tooFar->updateNow();
  ASSERT_TRUE(waitUntil([&] { return settled(*tooFar); }));
  EXPECT_EQ(tooFar->phase(), UpdateFlow::Phase::Error);

  // No length: the bar runs without a value and no size line is shown; the
  // archive name falls back to update.zip.
  auto unsized = flowFor(url("/download?id=7"), sign(good));
  unsized->updateNow();
  ASSERT_TRUE(waitUntil([&] { return settled(*unsized); }));
  ASSERT_EQ(unsized->phase(), UpdateFlow::Phase::Ready) << unsized->errorText().toStdString();
  // A negative progress value means the bar has no value.
  EXPECT_LT(unsized->progress(), 0);
  EXPECT_EQ(unsized->percentText(), "Downloading...");
  EXPECT_TRUE(unsized->sizeText().isEmpty());
  EXPECT_TRUE(fs::exists(unpacked("update/MiraxoVPN/miraxovpn")));

  // Retry after a failure starts over.
  missing->setPrompt({});
  missing->retry();
  // Retry goes straight back to Downloading without waiting for the event loop.
  EXPECT_EQ(missing->phase(), UpdateFlow::Phase::Downloading);
}

TEST_F(UpdateFlowTest, CancelClosesTheDialogAndInstallsNothing) {
  auto flow = flowFor(url("/slow.zip"), sign(good));
  flow->updateNow();
  // The first half has arrived; the rest never comes.
  ASSERT_TRUE(waitUntil([&] { return !flow->sizeText().isEmpty(); }));
  // Cancel closes the dialog at once. Even after pending events run, the phase stays Downloading
  // and nothing is unpacked.
  flow->cancel();
  EXPECT_FALSE(flow->dialogOpen());
  QCoreApplication::processEvents();
  EXPECT_EQ(flow->phase(), UpdateFlow::Phase::Downloading);
  EXPECT_FALSE(fs::exists(unpacked("slow/miraxovpn")));
}

TEST_F(UpdateFlowTest, ARequiredUpdateHasNoLaterAndExitsWithoutAnAddress) {
  // An empty address with the forced flag: dismissing keeps the prompt open, and updating opens no
  // dialog but exits with code 0.
  auto flow = flowFor("", "", true);
  flow->dismissPrompt();
  EXPECT_TRUE(flow->promptOpen()) << "a required prompt stays";
  flow->updateNow();
  EXPECT_FALSE(flow->dialogOpen());
  EXPECT_EQ(exits, std::vector<int>{0});

  auto optional = flowFor("", "", false);
  // The same empty address without the flag neither exits nor opens a dialog.
  optional->updateNow();
  EXPECT_EQ(exits.size(), 1u) << "an optional update without an address does nothing";
}

}  // namespace
}  // namespace miraxo::ui
