/*
 * Maps each UpdateFailure to its message in the requested language, taken from a fixed table of
 * UTF-8 literals.
 */
#include "app/ui/backends/update/update_failure_texts.h"

#include <array>

namespace miraxo::ui {
namespace {

// One failure's message per language, stored as UTF-8 and converted with fromUtf8 on lookup.
struct Texts {
  const char* zhCn;
  const char* zhTw;
  const char* en;
  const char* ru;
};

// clang-format off
constexpr std::array<Texts, 5> kTexts = {{
    {"未配置更新公钥，无法校验此更新，未安装任何内容。",
     "未設定更新公鑰，無法校驗此更新，未安裝任何內容。",
     "No update key is configured, so this update cannot be verified. Nothing was installed.",
     "Ключ обновлений не настроен, поэтому обновление нельзя проверить. Ничего не установлено."},
    {"更新包签名缺失或不匹配，未安装任何内容。",
     "更新包簽名缺失或不符，未安裝任何內容。",
     "The update's signature is missing or does not match. Nothing was installed.",
     "Подпись обновления отсутствует или не совпадает. Ничего не установлено."},
    {"更新包含有不安全的条目，已被拒绝，未安装任何内容。",
     "更新包含有不安全的項目，已被拒絕，未安裝任何內容。",
     "The update archive contains unsafe entries and was rejected. Nothing was installed.",
     "Архив обновления содержит небезопасные элементы и отклонён. Ничего не установлено."},
    {"更新包中没有找到应用程序，未安装任何内容。",
     "更新包中找不到應用程式，未安裝任何內容。",
     "The update does not contain the app. Nothing was installed.",
     "В обновлении нет приложения. Ничего не установлено."},
    {"应用所在文件夹不可写（由系统管理的安装），请通过软件包管理器更新。",
     "應用所在資料夾不可寫入（由系統管理的安裝），請透過套件管理員更新。",
     "The app's folder is not writable (a system-managed installation). Please update it with your package manager.",
     "Папка приложения недоступна для записи (установка под управлением системы). Обновите её через менеджер пакетов."},
}};
// clang-format on

}  // namespace

QString updateFailureText(UpdateFailure failure, AppLanguage language) {
  // Indexed by the enum's underlying value, so the five rows must stay in the order UpdateFailure
  // declares them: notVerifiable is row 0 and folderNotWritable is row 4.
  const Texts& t = kTexts[static_cast<std::size_t>(failure)];
  switch (language) {
    case AppLanguage::en:
      return QString::fromUtf8(t.en);
    case AppLanguage::ru:
      return QString::fromUtf8(t.ru);
    case AppLanguage::zhTw:
      return QString::fromUtf8(t.zhTw);
    // Simplified Chinese serves zhCn and any other language value.
    default:
      return QString::fromUtf8(t.zhCn);
  }
}

}  // namespace miraxo::ui
