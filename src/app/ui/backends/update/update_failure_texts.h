#pragma once
// The download dialog's texts for the checks this installation adds: an
// archive that cannot be verified or is unsafe, a missing app, and a folder
// the user cannot write. In the four UI languages.

#include <QString>

#include "app/l10n/app_language.h"

namespace miraxo::ui {

enum class UpdateFailure {
  notVerifiable,
  signatureInvalid,
  archiveUnsafe,
  missingExecutable,
  folderNotWritable
};

// `language` is an effective language (never followSystem).
QString updateFailureText(UpdateFailure failure, AppLanguage language);

}  // namespace miraxo::ui
