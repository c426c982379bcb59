// The app's entry: one instance only, a stop signal's clean end, the tray
// icon's file, and the screenshot tour as the app itself runs it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>

#include "app/desktop/screenshot_tour.h"
#include "app/desktop/single_instance.h"
#include "app/desktop/tray_icon.h"
#include "support.h"
#include "test_app.h"

namespace miraxo::desktop {
namespace {

using testing::ensureApp;

TEST(SingleInstance, TheGuardHoldsItsPortAndASecondOneIsRefused) {
  ensureApp();
  const quint16 port = e2e::freePort();
  auto first = acquireSingleInstance(port);
  ASSERT_TRUE(first);
  EXPECT_FALSE(acquireSingleInstance(port));
  first.reset();
  EXPECT_TRUE(acquireSingleInstance(port)) << "released with its owner";
}

TEST(SingleInstance, ASecondStartEndsAtOnceWithExitCodeZero) {
  ensureApp();
  // The port is held the way a first instance (or any other program) holds it.
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  const auto started = std::chrono::steady_clock::now();
  e2e::Child app({MIRAXO_APP_PATH}, {{"MIRAXOVPN_INSTANCE_PORT", std::to_string(holder.serverPort())},
                                     {"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(app.wait(20000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_FALSE(app.readLine(100)) << "nothing is printed";
}

TEST(Entry, AStopSignalEndsTheAppThroughItsExitWithCodeZero) {
  ensureApp();
  // Everything the start-up page would reach stays on closed loopback ports, and the file, trusted
  // as the installation's own, names a helper that is not there: a test run as root must not
  // install the built helper as a system service.
  e2e::writeConfig(
      "base_url: http://127.0.0.1:9\nrescue_urls: ['http://127.0.0.1:9/r.txt']\n"
      "network_probe_quic_targets: ['127.0.0.1:9']\nnetwork_probe_stun_target: '127.0.0.1:9'\n"
      "network_probe_dns_targets: ['127.0.0.1:9']\nnetwork_probe_tcp_target: '127.0.0.1:9'\n"
      "tun_helper_executable: 'no-tun-helper-here'\n");
  const quint16 port = e2e::freePort();
  const std::string config = QDir::current().filePath("config/api.yaml").toStdString();
  e2e::Child app({MIRAXO_APP_PATH}, {{"MIRAXOVPN_INSTANCE_PORT", std::to_string(port)},
                                     {"MIRAXOVPN_TUN_HELPER_PORT", std::to_string(e2e::freePort())},
                                     {"MIRAXOVPN_INSTALL_CONFIG", config},
                                     {"QT_QPA_PLATFORM", "offscreen"}});
  // Its guard port answers once it runs; the signals are watched before that.
  ASSERT_TRUE(e2e::waitFor([port] {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(200);
  }));
  EXPECT_EQ(app.terminate(20000), 0) << "-1: ended by the signal itself, not by the exit path";
}

TEST(TrayIcon, FallsBackFromTheIconToThePackagedLogoToNone) {
  QTemporaryDir dir;
  EXPECT_EQ(trayIconFile(dir.path()), "") << "neither file: no tray";
  QDir(dir.path()).mkpath("data/assets");
  const QString logo = dir.filePath("data/assets/brand_logo.png");
  QFile(logo).open(QIODevice::WriteOnly);
  EXPECT_EQ(trayIconFile(dir.path()), logo);
  const QString ico = dir.filePath("app_icon.ico");
  QFile(ico).open(QIODevice::WriteOnly);
  EXPECT_EQ(trayIconFile(dir.path()), ico);
}

TEST(ScreenshotTour, TheCommandLineIsParsed) {
  struct Case {
    std::vector<const char*> args;
    bool tour;
    const char* dir;
    std::optional<AppLanguage> language;
  };
  for (const Case& c :
       {Case{{"app"}, false, "", std::nullopt},
        Case{{"app", "--screenshot-tour", "out"}, true, "out", std::nullopt},
        Case{{"app", "--screenshot-tour", "out", "--lang", "zh-TW"}, true, "out", AppLanguage::zhTw},
        Case{{"app", "--lang", "ru", "--screenshot-tour", "o"}, true, "o", AppLanguage::ru},
        Case{{"app", "--screenshot-tour", "out", "--lang", "de"}, true, "", std::nullopt},
        Case{{"app", "--screenshot-tour"}, true, "", std::nullopt}}) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    const auto options = TourOptions::parse(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(options.has_value(), c.tour) << c.args.size();
    if (!options) continue;
    EXPECT_EQ(options->dir.toStdString(), c.dir);
    EXPECT_EQ(options->language, c.language);
  }
}

TEST(ScreenshotTour, WritesEveryScreenAsARealPictureOfTheWindow) {
  ensureApp();
  QTemporaryDir out;
  e2e::Child app({MIRAXO_APP_PATH, "--screenshot-tour", out.path().toStdString(), "--lang", "en"});
  const auto line = app.readLine(120000);
  ASSERT_EQ(app.wait(60000), 0);
  ASSERT_TRUE(line);
  // Every screen group adds its own pictures to the list.
  const QStringList files = screenshotTourFiles();
  ASSERT_GE(files.size(), 19);
  const std::string count = std::to_string(files.size());
  EXPECT_NE(line->find(count + " of " + count), std::string::npos) << *line;
  QSet<QByteArray> distinct;
  for (const QString& file : files) {
    const QImage image(QDir(out.path()).filePath(file));
    ASSERT_FALSE(image.isNull()) << file.toStdString();
    EXPECT_EQ(image.size(), QSize(650, 550)) << file.toStdString();
    // Not blank: many colours, not one flat fill.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 5)
      for (int x = 0; x < image.width(); x += 5) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 40) << file.toStdString();
    distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
  }
  // The notices, sheets and states differ from one another: each picture shows its own state.
  EXPECT_GE(distinct.size(), 18);
}

}  // namespace
}  // namespace miraxo::desktop
