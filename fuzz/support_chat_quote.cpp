// The support chat's quote markup in a message text: the bubble's split into
// quote and reply, the content that quoting the message takes, and the
// outgoing form. The reply is a trimmed part of the text, the quoted content
// is the text itself when it holds no block, and a message composed from any
// quote and reply splits back into the same quote and reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui/backends/support/chat_format.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "nlohmann/json.hpp"

using namespace miraxo::ui;

namespace {

bool isUtf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool hasBlock = text.find("[quote]") != std::string_view::npos &&
                        text.find("[/quote]", text.find("[quote]")) != std::string_view::npos;

  const QuotedText split = splitQuotedText(text);
  FUZZ_CHECK(split.hasQuote == hasBlock);
  if (split.hasQuote) {
    FUZZ_CHECK(split.body == miraxo::trim(split.body));
    FUZZ_CHECK(text.find(split.body) != std::string_view::npos);
  } else {
    FUZZ_CHECK(split.body == text);
    FUZZ_CHECK(split.quote == SupportQuote{});
  }
  const std::string quotable = quotableContent(text);
  if (!hasBlock) FUZZ_CHECK(quotable == text);
  (void)tryParseSupportQuotePayload(text);
  (void)quoteHeader("Quote", split.quote);

  // What the app sends is built from texts the server gave it, which are
  // UTF-8; anything else never reaches the composer.
  if (!isUtf8(text)) return 0;
  const SupportQuote quote{split.quote.user, split.quote.time, std::string(text)};
  for (const std::string& reply : {miraxo::trim(split.body), std::string()}) {
    const std::string message = composeSupportMessage(reply, quote);
    const QuotedText back = splitQuotedText(message);
    FUZZ_CHECK(back.hasQuote);
    FUZZ_CHECK(back.quote == quote);
    FUZZ_CHECK(back.body == reply);
    FUZZ_CHECK(composeSupportMessage(reply, std::nullopt) == reply);
  }
  return 0;
}
