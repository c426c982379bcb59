#pragma once
// Installing and querying the TUN helper service by running the helper's
// command line. Answers are {ok, data, error}.

#include <string>

namespace miraxo::corelib {

std::string tunServiceInstall();
std::string tunServiceStatus();

}  // namespace miraxo::corelib
