#pragma once
// Failures raised by the core bridge. Their messages are shown or matched
// by the controller as they are. A refused operation is the app's StateError
// carrying the library's own text (or the bridge's fixed text around it).

#include <stdexcept>

#include "app/platform/state_error.h"

namespace miraxo::core {

// A core answer of the wrong shape: JSON that is not an object, or a key of
// the wrong JSON type. (Text that is not JSON at all fails with the JSON
// reader's own parse error.)
class CoreFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace miraxo::core
