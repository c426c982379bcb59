#pragma once
// A test suite sharing one lab with its upstream side serving (web server and
// node); each test skips, saying why, where namespaces cannot be made.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "netns_lab.h"

namespace e2e::netns {

class UpstreamSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    reason = unavailableReason();
    if (!reason.empty()) return;
    try {
      site = std::make_unique<UpstreamSite>(ZURAZOZUROR_PATH);
      lab = &site->lab;
    } catch (const std::exception& e) {
      reason = e.what();
    }
  }
  static void TearDownTestSuite() { site.reset(); }
  void SetUp() override {
    if (!reason.empty()) GTEST_SKIP() << reason;
  }

  static inline std::string reason;
  static inline std::unique_ptr<UpstreamSite> site;
  static inline Lab* lab = nullptr;
};

}  // namespace e2e::netns
