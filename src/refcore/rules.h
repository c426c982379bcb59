// Picks the outbound for a destination by the configured rules, in order.
#pragma once

#include <string>
#include <vector>

#include "config.h"

namespace miraxo::refcore {

struct RuleMatch {
  std::string rule;    // the rule as written, or "MATCH (default)"
  std::string target;  // proxy, group, DIRECT or REJECT
};

// IP rules look only at destinations given as addresses (and "localhost");
// host names are not resolved for rule matching.
RuleMatch matchRules(const std::vector<Rule>& rules, const std::string& host);

// The routing decision for a connection under the configured mode.
RuleMatch route(const Config& config, const std::string& host);

}  // namespace miraxo::refcore
