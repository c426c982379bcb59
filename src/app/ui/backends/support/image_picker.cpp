/*
 * Shows the desktop file-open dialog filtered to image types and reads the chosen file whole into
 * memory.
 */
#include "app/ui/backends/support/image_picker.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "app/platform/state_error.h"

namespace miraxo::ui {
namespace {

class DesktopImagePicker final : public ImagePicker {
 public:
  QCoro::Task<std::optional<PickedImage>> pickImage() override {
    const QString path = QFileDialog::getOpenFileName(
        nullptr, QString(), QString(), QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"));
    if (path.isEmpty()) co_return std::nullopt;
    QFile file(path);
    // An unopenable file throws StateError with Qt's error text, which the awaiting caller
    // receives.
    if (!file.open(QIODevice::ReadOnly)) throw StateError(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    // The name is kept without its directory.
    co_return PickedImage{bytes.toStdString(), QFileInfo(path).fileName().toStdString()};
  }
};

}  // namespace

std::shared_ptr<ImagePicker> makeDesktopImagePicker() {
  return std::make_shared<DesktopImagePicker>();
}

}  // namespace miraxo::ui
