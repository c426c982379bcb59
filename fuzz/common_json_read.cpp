// The shared lenient readers, over every value of a JSON document parsed as
// the API client parses backend answers, and the text helpers they build on. Besides not failing, the helpers
// promise:
// - version comparison is antisymmetric and a version equals itself;
// - URI component encoding decodes back to the text;
// - a date that reads formats and reads back to the same time;
// - masking keeps the document's shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "common/iso_time.h"
#include "common/json_bounded.h"
#include "common/json_read.h"
#include "common/mask.h"
#include "common/text.h"
#include "common/uri.h"
#include "common/version.h"
#include "fuzz_check.h"

using namespace miraxo;

namespace {

// Every reader on one value, and on it as an object of the usual keys.
void readValue(const Json& value) {
  (void)textForm(value);
  (void)readText(value, "fallback");
  (void)readBool(value);
  (void)readInt(value);
  (void)normalizeStatus(&value);
  if (const auto time = parseDateTime(value)) {
    const std::string text = formatIsoLocal(*time);
    FUZZ_CHECK(parseIsoLocal(text) == *time);
  }
  (void)readTextAt(value, {"name", "title", "message"});
  (void)readBoolAt(value, {"ok", "success"});
  (void)readIntAt(value, {"id", "code"});
  (void)parseDateTimeAt(value, {"created_at", "time"});
  (void)collectMessagesFrom({&value}, {"message", "messages", "msg"});
}

// Depth first over the document, with a bound on the values visited so that
// a wide document stays quick.
void visit(const Json& value, std::size_t& budget) {
  if (budget == 0) return;
  --budget;
  readValue(value);
  if (value.is_structured())
    for (const auto& child : value) visit(child, budget);
}

void checkTexts(std::string_view a, std::string_view b) {
  FUZZ_CHECK(compareVersionStrings(a, a) == 0);
  FUZZ_CHECK(compareVersionStrings(a, b) == -compareVersionStrings(b, a));
  FUZZ_CHECK(decodeUriComponent(encodeUriComponent(a)) == std::string(a));
  (void)decodeUriComponent(a);
  (void)normalizeLocaleTag(a);
  (void)normalizeStatus(a);
  (void)maskPassword(a);
  long long number = 0;
  (void)parseDecimalInt(a, number);
  (void)codePointSubstr(a, 1, 5);
  if (const auto time = parseIsoLocal(a)) FUZZ_CHECK(parseIsoLocal(formatIsoLocal(*time)) == *time);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Local time without daylight saving, so that every local time exists once.
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto split = text.find('\n');
  checkTexts(text.substr(0, split), split == std::string_view::npos ? "" : text.substr(split + 1));

  const Json document = parseJsonBounded(text);
  if (document.is_discarded()) return 0;
  std::size_t budget = 2000;
  visit(document, budget);
  (void)findFirstDateTime(document);
  (void)collectMessages({&document});
  const Json masked = maskSecrets(document);
  FUZZ_CHECK(masked.type() == document.type() && masked.size() == document.size());
  return 0;
}
