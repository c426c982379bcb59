// The outbounds by name: proxies, groups and their URL-test history.
#pragma once

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config.h"

namespace miraxo::refcore {

class ProxyTable {
 public:
  explicit ProxyTable(const Config& cfg);

  bool contains(const std::string& name) const;
  bool isGroup(const std::string& name) const { return _groups.count(name) != 0; }
  const GroupSpec* group(const std::string& name) const;
  const std::vector<GroupSpec>& groupList() const { return _groupOrder; }

  // The proxy that carries traffic for a name: a group resolves to its
  // current member. nullptr for an unknown name.
  const ProxySpec* leaf(const std::string& name) const;
  // The current member of a group (empty for a proxy).
  std::string now(const std::string& name) const;

  // Records a test result (delay 0 = failed) and re-picks the groups.
  void recordDelay(const std::string& proxy, int delayMs);

  nlohmann::ordered_json toJson(const std::string& name) const;
  nlohmann::ordered_json allToJson() const;

 private:
  struct History {
    std::deque<std::pair<std::string, int>> entries;  // time, delay
  };
  int lastDelay(const std::string& proxy) const;  // -1 untested, 0 failed
  void repick(const std::string& groupName);

  std::vector<std::string> _order;
  std::map<std::string, ProxySpec> _proxies;
  std::map<std::string, GroupSpec> _groups;
  std::vector<GroupSpec> _groupOrder;
  std::map<std::string, std::string> _now;
  std::map<std::string, History> _history;
};

}  // namespace miraxo::refcore
