// Cold start of the desktop UI and its memory once the main page settles,
// against a bare Qt Quick window measured in the same run. Each sample is a
// fresh process (this program started again as a child); the app's child runs
// the real QML over the screenshot tour's fixed stand-ins, so nothing leaves
// the machine. Two renderers, each with its own bare-window baseline:
//   offscreen  the offscreen platform with Qt Quick's software renderer;
//   xvfb_gl    the xcb platform on an Xvfb server this program starts, with
//              the OpenGL renderer on Mesa's software rasteriser
//              (LIBGL_ALWAYS_SOFTWARE=1); skipped when Xvfb is not installed.
//
//   [BENCH_LANG=zhCn] bench_app_startup [--benchmark_repetitions=N ...]
// BENCH_SMAPS=FILE makes the app's child keep its settled memory map there.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "app/async/real_scheduler.h"
#include "app/desktop/main_window.h"
#include "app/desktop/tour_fixtures.h"
#include "app/prefs/preferences_store.h"
#include "app/ui/backends/app_root.h"

namespace {

using Clock = std::chrono::steady_clock;

long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double rssMb() {
  QFile status("/proc/self/status");
  status.open(QIODevice::ReadOnly);
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return 0;
}

// Says once which renderer drew the first frame (for the xvfb_gl samples:
// that it really is OpenGL, and on which rasteriser).
void reportRenderer(QQuickWindow* window) {
  QObject::connect(
      window, &QQuickWindow::beforeRendering, window,
      [window] {
        static std::atomic<bool> once{false};
        if (once.exchange(true)) return;
        QByteArray name = "software";
        if (window->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL) {
          name = "opengl";
          if (QOpenGLContext* gl = QOpenGLContext::currentContext())
            name +=
                QByteArray(" ") + reinterpret_cast<const char*>(gl->functions()->glGetString(GL_RENDERER));
        }
        std::printf("renderer=%s\n", name.constData());
        std::fflush(stdout);
      },
      Qt::DirectConnection);
}

// ---- the children ----

int runBare(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  const QByteArray extra = qgetenv("BENCH_BARE_IMPORTS");
  engine.loadData("import QtQuick\n" + extra +
                  "\nWindow { width: 650; height: 550; visible: true; "
                  "Rectangle { anchors.fill: parent; color: '#F1F5F9'; Text { text: 'MiraxoVPN' } } }");
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
  if (!window) return 1;
  reportRenderer(window);
  QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
    static bool once = false;
    if (std::exchange(once, true)) return;
    std::printf("first_frame_ns=%lld\n", nowNs());
    std::fflush(stdout);
    QTimer::singleShot(2500, [] {
      std::printf("rss_mb=%.1f\n", rssMb());
      QCoreApplication::quit();
    });
  });
  return app.exec();
}

int runApp(int argc, char** argv) {
  using namespace miraxo;
  QApplication app(argc, argv);
  desktop::prepareUi();
  RealScheduler scheduler;
  prefs::PreferencesStore preferences(qEnvironmentVariable("BENCH_PREFS").toStdString());
  // A fixed UI language (BENCH_LANG, a stored name such as "zhCn"; English
  // by default): the CJK fonts weigh in only where Chinese is drawn.
  preferences.setText("ui_language", qEnvironmentVariable("BENCH_LANG", "en").toStdString());
  ui::UiServices services;
  ui::StartupCheckDeps& d = services.startup;
  d.scheduler = &scheduler;
  d.preferences = &preferences;
  d.loadConfig = []() -> QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> {
    co_return desktop::tour::tourConfig();
  };
  auto tun = desktop::tour::makeTun(true);
  d.isTunServiceReady = [tun] { return tun->isServiceReady(); };
  d.installTunService = [tun] { return tun->installService(); };
  d.fetchAppVersion = []() -> QCoro::Task<api::AppVersionInfo> { co_return api::AppVersionInfo{}; };
  d.probeSockets = desktop::tour::makeProbeSockets(true);
  d.randomBytes = [](int n) { return QByteArray(n, '\x01'); };
  desktop::tour::Scene scene;
  services.createHomePage = [&](controller::HomePageUi& ui, auto take) {
    controller::HomePageDeps deps;
    deps.scheduler = &scheduler;
    deps.core = desktop::tour::makeCore(scheduler);
    deps.backend = desktop::tour::makeBackend(scheduler, scene);
    deps.tun = tun;
    deps.ui = &ui;
    deps.preferences = &preferences;
    deps.loadConfig = d.loadConfig;
    deps.openUrl = [](const std::string&) { return false; };
    deps.takeStartupVersionInfo = std::move(take);
    return std::make_unique<controller::HomePageState>(std::move(deps));
  };
  ui::AppRoot::instance().install(std::move(services));
  QQmlApplicationEngine engine;
  QQuickWindow* window = desktop::loadMainWindow(engine);
  if (!window) return 1;
  reportRenderer(window);
  desktop::placeWindow(*window);
  QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
    static bool once = false;
    if (std::exchange(once, true)) return;
    std::printf("first_frame_ns=%lld\n", nowNs());
    std::fflush(stdout);
  });
  // The main page settles: the checks end about 1 s in, then the page fades in and loads.
  QObject::connect(&ui::AppRoot::instance(), &ui::AppRoot::pageChanged, &app, [] {
    QTimer::singleShot(1500, [] {
      if (qEnvironmentVariableIsSet("BENCH_SMAPS")) {
        QFile in("/proc/self/smaps"), out(qEnvironmentVariable("BENCH_SMAPS"));
        in.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly);
        out.write(in.readAll());
      }
      std::printf("rss_mb=%.1f\n", rssMb());
      QCoreApplication::quit();
    });
  });
  window->show();
  const int code = app.exec();
  ui::AppRoot::instance().leaveMainPage();
  return code;
}

// ---- the parent ----

struct Sample {
  double firstFrameMs = 0;
  double rssMb = 0;
};

// An Xvfb server for the xvfb_gl samples: it picks a free display itself and
// writes its number to standard output once it accepts clients.
class XvfbServer {
 public:
  // The display (":N"), or an empty text with `why` filled in.
  QString start(QString& why) {
    const QString program = QStandardPaths::findExecutable("Xvfb");
    if (program.isEmpty()) {
      why = "Xvfb is not installed (Debian package xvfb)";
      return {};
    }
    _process.start(program, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!_process.waitForStarted(10000)) {
      why = "Xvfb did not start: " + _process.errorString();
      return {};
    }
    QByteArray number;
    while (!number.contains('\n') && _process.waitForReadyRead(15000))
      number += _process.readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty()) {
      why = "Xvfb reported no display: " + QString::fromLocal8Bit(_process.readAllStandardError()).trimmed();
      return {};
    }
    return ":" + QString::fromLatin1(number);
  }
  ~XvfbServer() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    if (!_process.waitForFinished(5000)) _process.kill();
    _process.waitForFinished(5000);
  }

 private:
  QProcess _process;
};

QString g_display;  // the Xvfb display, empty when the xvfb_gl samples are skipped

struct Renderer {
  const char* name;
  bool xvfb;
};
constexpr Renderer kOffscreen{"offscreen", false};
constexpr Renderer kXvfbGl{"xvfb_gl", true};

std::map<std::string, std::string> g_rendererSeen;

Sample spawn(const char* kind, const Renderer& renderer) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (renderer.xvfb) {
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", g_display);
    env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    env.remove("QT_QUICK_BACKEND");
    env.remove("WAYLAND_DISPLAY");
  } else {
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_QUICK_BACKEND", "software");
  }
  env.insert("BENCH_PREFS",
             QString("/tmp/bench_app_startup_%1.sqlite3").arg(QCoreApplication::applicationPid()));
  child.setProcessEnvironment(env);
  const long long started = nowNs();
  child.start(QCoreApplication::applicationFilePath(), {"--child", kind});
  child.waitForFinished(60000);
  Sample sample;
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    if (line.startsWith("first_frame_ns=")) sample.firstFrameMs = (line.mid(15).toLongLong() - started) / 1e6;
    if (line.startsWith("rss_mb=")) sample.rssMb = line.mid(7).toDouble();
    if (line.startsWith("renderer=")) g_rendererSeen[renderer.name] = line.mid(9).toStdString();
  }
  return sample;
}

std::map<std::string, std::vector<Sample>> g_samples;

std::string sampleKey(const char* kind, const Renderer& renderer) {
  return std::string(renderer.name) + "/" + kind;
}

void BM_ColdStart(benchmark::State& state, const char* kind, Renderer renderer) {
  for (auto _ : state) {
    const Sample sample = spawn(kind, renderer);
    if (sample.firstFrameMs <= 0) {
      state.SkipWithError("the child drew no frame");
      return;
    }
    state.SetIterationTime(sample.firstFrameMs / 1000.0);
    state.counters["rss_mb"] = sample.rssMb;
    g_samples[sampleKey(kind, renderer)].push_back(sample);
  }
}

void registerColdStarts(const Renderer& renderer) {
  for (const char* kind : {"bare", "app"}) {
    const std::string name = std::string("BM_ColdStart/") + renderer.name +
                             (std::string(kind) == "bare" ? "/bare_quick_window" : "/app_startup_page");
    benchmark::RegisterBenchmark(name.c_str(), BM_ColdStart, kind, renderer)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  }
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void printSummary(const Renderer& renderer) {
  auto stat = [&](const char* kind, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& s : g_samples[sampleKey(kind, renderer)]) values.push_back(s.*field);
    return median(values);
  };
  const double appFrame = stat("app", &Sample::firstFrameMs), bareFrame = stat("bare", &Sample::firstFrameMs);
  const double appRss = stat("app", &Sample::rssMb), bareRss = stat("bare", &Sample::rssMb);
  const auto seen = g_rendererSeen.find(renderer.name);
  std::printf("\n[%s] drawn by: %s\n", renderer.name,
              seen == g_rendererSeen.end() ? "?" : seen->second.c_str());
  std::printf(
      "[%s] median first frame: app %.0f ms, bare window %.0f ms (ratio %.2f; target: app <= 400 ms)\n",
      renderer.name, appFrame, bareFrame, bareFrame > 0 ? appFrame / bareFrame : 0.0);
  std::printf(
      "[%s] median RSS settled: app %.1f MB, bare window %.1f MB (difference %.1f MB; target: within 20 "
      "MB%s)\n",
      renderer.name, appRss, bareRss, appRss - bareRss, renderer.xvfb ? "" : ", app <= 80 MB");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--child") {
      const std::string kind = argv[i + 1];
      return kind == "app" ? runApp(argc, argv) : runBare(argc, argv);
    }
  }
  QCoreApplication app(argc, argv);
  QString whyNoXvfb;
  auto xvfb = std::make_unique<XvfbServer>();
  g_display = xvfb->start(whyNoXvfb);
  registerColdStarts(kOffscreen);
  if (!g_display.isEmpty()) registerColdStarts(kXvfbGl);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  xvfb.reset();
  printSummary(kOffscreen);
  if (g_display.isEmpty())
    std::printf("\n[xvfb_gl] skipped: %s\n", whyNoXvfb.toLocal8Bit().constData());
  else
    printSummary(kXvfbGl);
  return 0;
}
