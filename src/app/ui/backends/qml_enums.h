/*
 * Declares QML-visible copies of the app's enumerations in a namespace registered as the QML
 * element Enums, plus the UI's own start-up check status. Compile-time checks tie each QML enum to
 * the Qt-free enum it mirrors. Each assertion compares the chosen members as ints, so both sides
 * must keep their members in the same order for the whole mapping to hold.
 */
#pragma once
// The enumerations QML sees, mirrored from the Qt-free ones below the UI so
// that QML can name them (Enums.Section.Network). The static_asserts keep
// the two in step.

#include <QtQml/qqmlregistration.h>

#include <QObject>

#include "app/controller/controller_ports.h"
#include "app/controller/home_page_state.h"
#include "app/l10n/app_enums.h"
#include "app/l10n/app_language.h"

namespace miraxo::ui::qml {
// Q_NAMESPACE gives the namespace a meta-object so that Q_ENUM_NS can expose each enum. The
// class-info entry keeps the scoped enums from also being registered unscoped, so QML must write
// Enums.Section.Network.
Q_NAMESPACE
QML_NAMED_ELEMENT(Enums)
Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

enum class Section { Home, Network, Reward, Messages, Support, Settings, Renew };
Q_ENUM_NS(Section)
enum class Surface { None, Auth, Account };
Q_ENUM_NS(Surface)
enum class NoticeType { Success, Failure, Warning, Info };
Q_ENUM_NS(NoticeType)
enum class CheckStatus { Pending, Running, Success, Warning, Failed, Skipped };
Q_ENUM_NS(CheckStatus)
enum class Language { FollowSystem, ZhCn, ZhTw, En, Ru };
Q_ENUM_NS(Language)
enum class Mode { Smart, Global };
Q_ENUM_NS(Mode)
enum class Protocol { Auto, Hysteria2, VlessReality };
Q_ENUM_NS(Protocol)

}  // namespace miraxo::ui::qml

namespace miraxo::ui {

// The start-up check's item states, in the order the badges and looks follow.
enum class CheckStatus { pending, running, success, warning, failed, skipped };

namespace detail {
// Both values are cast to int so that enums of unrelated types can be compared in a constant
// expression. For example, Section::Renew and AppSection::renew must both be 6.
template <typename A, typename B>
constexpr bool same(A a, B b) {
  return static_cast<int>(a) == static_cast<int>(b);
}
}  // namespace detail

static_assert(detail::same(qml::Section::Home, AppSection::home) &&
              detail::same(qml::Section::Messages, AppSection::messages) &&
              detail::same(qml::Section::Renew, AppSection::renew));
static_assert(detail::same(qml::Surface::None, controller::UserSurface::none) &&
              detail::same(qml::Surface::Account, controller::UserSurface::account));
static_assert(detail::same(qml::NoticeType::Success, controller::AppNoticeType::success) &&
              detail::same(qml::NoticeType::Info, controller::AppNoticeType::info));
// This pair compares the QML enum with the UI's own CheckStatus declared just above, not with a
// controller type.
static_assert(detail::same(qml::CheckStatus::Pending, CheckStatus::pending) &&
              detail::same(qml::CheckStatus::Skipped, CheckStatus::skipped));
static_assert(detail::same(qml::Language::FollowSystem, AppLanguage::followSystem) &&
              detail::same(qml::Language::Ru, AppLanguage::ru));
static_assert(detail::same(qml::Mode::Global, NetworkMode::global));
// VpnProtocol names its first member auto_ because auto is a C++ keyword.
static_assert(detail::same(qml::Protocol::Auto, VpnProtocol::auto_) &&
              detail::same(qml::Protocol::VlessReality, VpnProtocol::vlessReality));

}  // namespace miraxo::ui
