pragma Singleton
import QtQuick

// Colours, radii, fonts and icon glyphs shared by every view.
QtObject {
    // The app's font: a family name that the app maps to its fallback list
    // (the CJK fonts come first on systems without the primary one).
    readonly property string fontFamily: "Segoe UI Variable"
    readonly property string iconFont: "Material Icons"

    readonly property color primary: "#3B82F6"
    readonly property color primaryDark: "#1D4ED8"
    readonly property color accentBlue: "#0054D6"
    readonly property color text: "#0F172A"
    readonly property color textMuted: "#64748B"
    readonly property color textFaint: "#94A3B8"
    readonly property color border: "#E5E7EB"
    readonly property color borderAccent: "#D4E4F7"
    readonly property color borderPlain: "#D1D5DB"
    readonly property color pageBackground: "#FFFFFF"
    readonly property color sidebarBackground: "#F5F8FC"
    readonly property color startupBackground: "#F1F5F9"
    readonly property color success: "#16A34A"
    readonly property color warning: "#D97706"
    readonly property color danger: "#DC2626"
    readonly property color dangerHover: "#EF4444"
    readonly property color titleIcon: "#9BAFC4"
    readonly property color titleHover: "#E6F0FF"
    readonly property color badgeRed: "#EF4444"

    readonly property int radiusGlass: 18
    readonly property int radiusPlain: 14
    readonly property int radiusNotice: 16
    readonly property int titleBarHeight: 42
    readonly property int sidebarWidth: 172
    readonly property int animationMs: 200

    // Bottom notice looks by type (success, failure, warning, info).
    readonly property var noticeLooks: [
        { background: "#DCFCE7", accent: "#16A34A", text: "#14532D", icon: "\ue86c" },
        { background: "#FEE2E2", accent: "#DC2626", text: "#7F1D1D", icon: "\ue5c9" },
        { background: "#FFEDD5", accent: "#EA580C", text: "#9A3412", icon: "\ue002" },
        { background: "#111827", accent: "#60A5FA", text: "#F9FAFB", icon: "\ue88e" }
    ]

    // Start-up check rows by status (pending, running, success, warning, failed, skipped).
    readonly property var checkColors: ["#CBD5E1", "#3B82F6", "#16A34A", "#F59E0B", "#DC2626", "#CBD5E1"]

    // Material Icons code points.
    readonly property string iconHome: "\ue88a"
    readonly property string iconNetwork: "\ue894"
    readonly property string iconReward: "\ue8f6"
    readonly property string iconMessages: "\ue7f4"
    readonly property string iconSupport: "\uf0e2"
    readonly property string iconSettings: "\ue8b8"
    readonly property string iconRenew: "\ue8f7"
    readonly property string iconLogin: "\uea77"
    readonly property string iconLogout: "\ue9ba"
    readonly property string iconMinimize: "\ue15b"
    readonly property string iconClose: "\ue5cd"
    readonly property string iconCheck: "\ue5ca"
    readonly property string iconWarning: "\ue002"
    readonly property string iconCross: "\ue5cd"
    readonly property string iconSkipped: "\ue15b"
    readonly property var sectionIcons: [iconHome, iconNetwork, iconReward, iconMessages, iconSupport,
        iconSettings, iconRenew]
}
