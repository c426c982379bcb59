/*
 * Builds fixed diagnostic content (support chat, connection log, rescue report, failover results)
 * and draws the support, logs, rescue and failover pictures. shootDiagnostics drives AppRoot's
 * current home page through the support section, the logs sheet, network rescue and the failover
 * test, moving virtual time for loads and real time for animation, and closes each popup by object
 * name before opening the next. diagnosticsTourFiles lists the five names grabbed here, in the
 * same order.
 */
#include "app/desktop/tour_diagnostics.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/async/virtual_scheduler.h"
#include "app/controller/home_page_state.h"
#include "app/ui/backends/app_root.h"
#include "app/ui/backends/failover/failover_dialog.h"

namespace miraxo::desktop::tour {
namespace {

using namespace std::chrono_literals;

// A small landscape drawn here, sent as inline Base64 like a pasted picture.
std::string demoImageBase64() {
  // Drawn the same on every call; encoded to PNG in memory and then Base64, so the picture travels
  // as plain text in a message's content.
  QImage image(320, 220, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 220);
  sky.setColorAt(0, QColor("#60A5FA"));
  sky.setColorAt(1, QColor("#DBEAFE"));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("#FDE68A"));
  painter.drawEllipse(QPointF(240, 60), 28, 28);
  painter.setBrush(QColor("#16A34A"));
  painter.drawPolygon(QPolygonF({QPointF(0, 220), QPointF(110, 100), QPointF(220, 220)}));
  painter.setBrush(QColor("#15803D"));
  painter.drawPolygon(QPolygonF({QPointF(120, 220), QPointF(230, 120), QPointF(320, 220)}));
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toBase64().toStdString();
}

// msgType defaults to 1; only the picture message passes 2.
api::SupportChatMessage chatMessage(std::int64_t id, std::int64_t sender, std::string content,
                                    std::chrono::system_clock::time_point at, std::int64_t type = 1) {
  api::SupportChatMessage m;
  m.id = id;
  m.senderType = sender;
  m.msgType = type;
  m.content = std::move(content);
  m.sentAt = at;
  return m;
}

// The fourth field is always left empty.
core::ConnectionLogEntry entry(const char* time, const char* level, const char* message) {
  return {time, level, message, ""};
}

// Searches the window's children, then its content item's; close is invoked by name, so a missing
// popup or method does nothing.
void closePopup(QQuickWindow& window, const char* name) {
  QObject* popup = window.findChild<QObject*>(name);
  if (!popup && window.contentItem()) popup = window.contentItem()->findChild<QObject*>(name);
  if (popup) QMetaObject::invokeMethod(popup, "close");
}

}  // namespace

api::SupportMessagesSnapshot demoSupportMessages(Scheduler& scheduler) {
  // Times are relative to the scheduler's now(), so each message's age, from 26 h down to 12 min,
  // is the same on every run.
  const auto now = scheduler.now();
  api::SupportMessagesSnapshot s;
  s.hasMore = false;
  s.messages = {
      chatMessage(101, 2, "Hi! How can we help you today?", now - 26h),
      chatMessage(102, 1, "The Tokyo node disconnects every few minutes since this morning.",
                  now - 25h - 58min),
      chatMessage(103, 1, demoImageBase64(), now - 25h - 57min, 2),
      chatMessage(
          104, 2,
          "[quote]{\"user\":\"Me\",\"time\":\"Yesterday 09:02\",\"content\":\"The Tokyo node disconnects "
          "every few minutes since this morning.\"}[/quote]\nThanks for the report. We moved your account "
          "to a fresh node, please reconnect.",
          now - 12min),
  };
  return s;
}

core::ConnectionLogSnapshot demoConnectionLogs() {
  core::ConnectionLogSnapshot s;
  s.mode = "development";
  s.path = "log/rivuduzedi_duv.iva";
  s.entries = {
      entry("2025-03-01T11:58:02.114", "INFO", "开始连接 [connect.flow.started] {\"region\":\"JP\"}"),
      entry("2025-03-01T11:58:02.940", "INFO",
            "接口请求 [api.failover.l1_start] {\"path\":\"/api/user/connect\"}"),
      entry("2025-03-01T11:58:03.512", "SUCCESS", "连接成功 [connect.flow.completed] {\"elapsed_ms\":1398}"),
      entry("2025-03-01T11:58:33.020", "WARN",
            "URL-Test 延迟偏高 [connection.health.slow] {\"delay_ms\":812}"),
      entry("2025-03-01T11:59:01.300", "ERROR",
            "心跳请求失败 [heartbeat.tick.failed] {\"error\":\"timeout\"}"),
      entry("2025-03-01T11:59:40.002", "INFO",
            "出口检测 [probe.exit_ip.completed] {\"exit_ip\":\"203.0.113.8\"}"),
      entry("2025-03-01T12:00:00.500", "SUCCESS",
            "心跳请求成功。 [heartbeat.tick.success] {\"elapsed_ms\":120}"),
  };
  return s;
}

// Overall unhealthy, with two of the five items failing.
core::NetworkRescueReport demoRescueReport() {
  core::NetworkRescueReport r;
  r.healthy = false;
  r.items = {
      {"dhcp", "DHCP", true, "DHCP client service is running.", std::nullopt},
      {"dns", "DNS", false, "DNS server 10.0.0.53 does not answer; the system resolver falls back slowly.",
       std::nullopt},
      {"hosts", "HOSTS", true, "No unusual entries.", std::nullopt},
      {"browser_proxy", "Browser proxy", false, "A proxy 127.0.0.1:8888 is set but nothing listens there.",
       std::nullopt},
      {"winsock", "LSP / Winsock", true, "", std::nullopt},
  };
  return r;
}

// Five levels: three pass, level 3 fails after 5003 ms, level 4 is skipped with 0 ms.
std::vector<api::FailoverLevelResult> demoFailoverResults() {
  using S = api::FailoverTestStatus;
  return {
      {1, "L1 主地址", "https://api.miraxo.example/api/app-version", S::ok, 182, "HTTP 200"},
      {2, "L2 备用地址", "https://backup.miraxo.example/api/app-version", S::ok, 241, "HTTP 200"},
      {3, "L3 IP 直连", "https://203.0.113.20/api/app-version", S::failed, 5003, "连接超时"},
      {4, "L4 VPN 隧道", "http://127.0.0.1:7890", S::skipped, 0, "VPN 未连接，跳过隧道代理。"},
      {5, "L5 CDN 救援", "https://cdn.miraxo.example/rescue.txt", S::ok, 410, "解析到 3 个地址"},
  };
}

// Returns without pictures when no home page exists.
void shootDiagnostics(QQuickWindow& window, VirtualScheduler& scheduler, const ShotHooks& hooks) {
  ui::AppRoot& root = ui::AppRoot::instance();
  controller::HomePageState* page = root.homePage();
  if (!page) return;
  page->selectSection(static_cast<int>(AppSection::support));
  scheduler.advance(3s);  // the loads and the settling schedule
  hooks.pump(400);
  // The real pump between the two advances lets events posted by the first batch run before more
  // virtual time passes.
  scheduler.advance(3s);
  hooks.pump(200);
  hooks.grab("support_chat.png");

  page->selectSection(static_cast<int>(AppSection::home));
  // Home is selected first, so the sheet opens over the home section.
  page->openLogs();
  hooks.pump(450);
  hooks.grab("logs_sheet.png");
  closePopup(window, "logsSheet");
  hooks.pump(250);

  page->openNetworkRescue();
  hooks.pump(400);  // the first frame starts the diagnosis, which takes a second
  hooks.grab("rescue_diagnosing.png");
  // Two seconds pass the one-second diagnosis, so the next picture shows the report.
  scheduler.advance(2s);
  hooks.pump(300);
  hooks.grab("rescue_report.png");
  closePopup(window, "rescueDialog");
  hooks.pump(250);

  page->diagnostics()->runFailoverTest();
  scheduler.advance(1s);
  hooks.pump(400);
  // Looked up under the window, then under its content item; only the first dialog found gets
  // breakLevel(2).
  auto dialogs = window.findChildren<ui::FailoverDialogBackend*>();
  if (dialogs.isEmpty() && window.contentItem())
    dialogs = window.contentItem()->findChildren<ui::FailoverDialogBackend*>();
  if (!dialogs.isEmpty()) dialogs.first()->breakLevel(2);  // the re-test takes its time
  hooks.pump(300);
  hooks.grab("failover_running.png");
  closePopup(window, "failoverDialog");
  hooks.pump(250);
}

// The same five names, in the order shootDiagnostics grabs them.
QStringList diagnosticsTourFiles() {
  return {"support_chat.png", "logs_sheet.png", "rescue_diagnosing.png", "rescue_report.png",
          "failover_running.png"};
}

}  // namespace miraxo::desktop::tour
