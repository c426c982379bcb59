/*
 * Checks parseYamlText, which turns YAML text into an ordered JSON value. Scalars are wrapped as
 * the value of key v and compared by value and by JSON type. Collections keep insertion order and
 * turn non-string keys into strings. Empty input gives null, and malformed input throws
 * YAML::Exception.
 */
#include "app/logging/yaml_json.h"

#include <gtest/gtest.h>
#include <yaml-cpp/exceptions.h>

namespace miraxo {
namespace {

using Json = nlohmann::ordered_json;

TEST(YamlJsonTest, ScalarsFollowTheCoreSchema) {
  struct Case {
    const char* yaml;
    Json expected;
  } cases[] = {
      {"true", true},
      {"True", true},
      {"FALSE", false},
      {"\"true\"", "true"},
      {"'false'", "false"},
      {"yes", "yes"},
      {"on", "on"},
      {"y", "y"},
      {"30", 30},
      {"\"30\"", "30"},
      {"+7", 7},
      {"-5", -5},
      {"030", 30},
      {"0x1F", 31},
      {"0o17", 15},
      {"30.5", 30.5},
      {"1e3", 1000.0},
      {"~", nullptr},
      {"null", nullptr},
      {"", nullptr},
      {"\"\"", ""},
      {"''", ""},
      {".inf", ".inf"},
      {"!!str 12", "12"},
      {"!!bool true", true},
      {"12 monkeys", "12 monkeys"},
      {"99999999999999999999", "99999999999999999999"},  // does not fit: kept as written
      {"|\n  block\n", "block\n"},
  };
  for (const auto& c : cases) {
    const Json got = parseYamlText(std::string("v: ") + c.yaml)["v"];
    EXPECT_EQ(got, c.expected) << "yaml: " << c.yaml << " got " << got.dump();
    // Type is checked apart from value because nlohmann compares integers and floats by value, so
    // 1000 would equal 1e3's 1000.0.
    EXPECT_EQ(got.type(), c.expected.type()) << "yaml: " << c.yaml;
  }
}

TEST(YamlJsonTest, CollectionsAndDocuments) {
  const Json doc = parseYamlText(
      "list: [1, \"a\", {k: v}]\n"
      "map:\n  nested: true\n"
      "7: seven\n");
  EXPECT_EQ(doc.dump(), R"({"list":[1,"a",{"k":"v"}],"map":{"nested":true},"7":"seven"})");
  EXPECT_TRUE(parseYamlText("- a\n- b\n").is_array());
  EXPECT_TRUE(parseYamlText("").is_null());
  EXPECT_THROW(parseYamlText("a: [1, 2\nb: }"), YAML::Exception);
}

}  // namespace
}  // namespace miraxo
