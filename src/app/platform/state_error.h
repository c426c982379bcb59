#pragma once
// The app's one failure that carries a message ("login_required", a core's
// refusal, a launcher's error). Its message is shown or matched as it is.

#include <stdexcept>

namespace miraxo {

class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace miraxo
