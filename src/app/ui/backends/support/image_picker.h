#pragma once
// The platform's file-open dialog for one image, behind a small interface so
// that tests can answer it.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <string>

namespace miraxo::ui {

struct PickedImage {
  std::string bytes;
  std::string fileName;
};

class ImagePicker {
 public:
  virtual ~ImagePicker() = default;
  // None when the user cancels; a failure (an unreadable file) carries its text.
  virtual QCoro::Task<std::optional<PickedImage>> pickImage() = 0;
};

// The desktop's file dialog, filtered to image files.
std::shared_ptr<ImagePicker> makeDesktopImagePicker();

}  // namespace miraxo::ui
