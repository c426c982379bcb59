/*
 * Formats chat timestamps against local calendar days, decides where time headers fall, and reads
 * and writes the quote markup inside a support text message. Reading goes through findBlock, which
 * finds the first [quote]…[/quote] pair, and then parseQuote, which reads the JSON inside
 * leniently. composeSupportMessage writes the form that this reading accepts, so the two must
 * change together.
 */
#include "app/ui/backends/support/chat_format.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "common/json_read.h"
#include "common/text.h"

namespace miraxo::ui {
namespace {

constexpr std::string_view kOpen = "[quote]";
constexpr std::string_view kClose = "[/quote]";

std::tm localTm(ChatTime time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

bool sameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// The search resumes after the inserted text, so a replacement containing the searched text is not
// rescanned: replacing "a" with "aa" in "a" gives "aa" and stops.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Tries the trimmed text first, then an unescaped copy, which is built only when the text holds
// escaped quotes or line feeds. The first candidate that parses to an object wins, even when none
// of its members are present, which leaves empty fields.
std::optional<SupportQuote> parseQuote(std::string_view text, int depth) {
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::vector<std::string> candidates = {trimmed};
  if (trimmed.find("\\\"") != std::string::npos || trimmed.find("\\n") != std::string::npos) {
    std::string unescaped = replaceAll(trimmed, "\\\"", "\"");
    unescaped = replaceAll(std::move(unescaped), "\\n", "\n");
    unescaped = replaceAll(std::move(unescaped), "\\\\/", "/");
    candidates.push_back(std::move(unescaped));
  }
  for (const std::string& candidate : candidates) {
    // Exceptions are off: unreadable JSON yields a discarded value instead of throwing.
    const Json json = Json::parse(candidate, nullptr, false);
    if (json.is_discarded()) continue;
    // A JSON text holds the JSON once more; the depth stops a text that
    // keeps nesting itself.
    if (json.is_string() && depth < 4) {
      if (auto quote = parseQuote(json.get<std::string>(), depth + 1)) return quote;
    }
    if (json.is_object()) {
      return SupportQuote{
          readTextAt(json, {"user", "sender", "username", "user_name", "member_name", "nickname"}),
          readTextAt(json, {"time", "created_at", "sent_at"}),
          readTextAt(json, {"content", "preview", "message", "body"})};
    }
  }
  return std::nullopt;
}

// The first "[quote]" ... "[/quote]" pair: where it starts, its inner text
// and where it ends.
struct Block {
  std::size_t begin;
  std::string_view inner;
  std::size_t end;
};

// The closer is searched only after the opener, and the inner text stops at the first closer, so a
// nested block is cut short. For "[quote]x[/quote]hi" this gives begin 0, inner "x" and end 16,
// just past "[/quote]".
std::optional<Block> findBlock(std::string_view text, std::size_t from = 0) {
  const std::size_t open = text.find(kOpen, from);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find(kClose, open + kOpen.size());
  if (close == std::string_view::npos) return std::nullopt;
  return Block{open, text.substr(open + kOpen.size(), close - open - kOpen.size()), close + kClose.size()};
}

}  // namespace

// Yesterday comes from stepping today's day of the month back one and letting mktime normalize the
// fields in place, so on March 1 the day 0 becomes the last day of February; tm_isdst -1 lets
// mktime decide daylight saving.
std::string formatChatTimestamp(ChatTime time, ChatTime now, std::string_view yesterdayWord) {
  const std::tm at = localTm(time);
  std::tm yesterday = localTm(now);
  const std::tm today = yesterday;
  yesterday.tm_mday -= 1;
  yesterday.tm_hour = 12;  // noon: clear of daylight-saving shifts
  yesterday.tm_isdst = -1;
  std::mktime(&yesterday);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d", at.tm_hour, at.tm_min);
  if (sameDay(at, today)) return clock;
  if (sameDay(at, yesterday)) return std::string(yesterdayWord) + " " + clock;
  char full[64];
  std::snprintf(full, sizeof full, "%04d/%02d/%02d %s", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday, clock);
  return full;
}

// duration_cast truncates, so a gap of 4 minutes 59 seconds counts as 4 and gets no header, while
// exactly 5 minutes does.
bool needsTimeHeader(const std::optional<ChatTime>& previous, ChatTime time) {
  if (!previous) return true;
  const auto gap = time > *previous ? time - *previous : *previous - time;
  return std::chrono::duration_cast<std::chrono::minutes>(gap).count() >= 5;
}

std::optional<SupportQuote> tryParseSupportQuotePayload(std::string_view text) {
  return parseQuote(text, 0);
}

// Text before the block is dropped; hasQuote is set even when the payload cannot be read.
QuotedText splitQuotedText(std::string_view text) {
  QuotedText out;
  const std::optional<Block> block = findBlock(text);
  if (!block) {
    out.body = std::string(text);
    return out;
  }
  out.hasQuote = true;
  if (auto quote = tryParseSupportQuotePayload(block->inner)) out.quote = std::move(*quote);
  out.body = trim(text.substr(block->end));
  return out;
}

std::string quoteHeader(std::string_view label, const SupportQuote& quote) {
  std::string who;
  for (const std::string* part : {&quote.user, &quote.time}) {
    if (part->empty()) continue;
    if (!who.empty()) who += " · ";
    who += *part;
  }
  return who.empty() ? std::string(label) : std::string(label) + " " + who;
}

// Drops every quote block and keeps the text around them; when only blocks remain, takes the first
// block's quote content, or its trimmed inner text when that is unreadable.
// "[quote]{...}[/quote]\nhi" gives "hi".
std::string quotableContent(std::string_view text) {
  const std::optional<Block> first = findBlock(text);
  if (!first) return std::string(text);
  std::string rest;
  std::size_t at = 0;
  for (std::optional<Block> block = first; block; block = findBlock(text, at)) {
    rest.append(text.substr(at, block->begin - at));
    at = block->end;
  }
  rest.append(text.substr(at));
  std::string content = trim(rest);
  if (!content.empty()) return content;
  const std::string inner = trim(first->inner);
  if (auto quote = tryParseSupportQuotePayload(inner)) return quote->content;
  return inner;
}

std::string composeSupportMessage(std::string_view trimmedText, const std::optional<SupportQuote>& quote) {
  if (!quote) return std::string(trimmedText);
  const Json payload = {{"user", quote->user}, {"time", quote->time}, {"content", quote->content}};
  // A quoted "[/quote]" would end the block early for every reader; "\/" is
  // the same character to a JSON reader and keeps the block whole.
  const std::string json = replaceAll(payload.dump(), kClose, "[\\/quote]");
  std::string out = std::string(kOpen) + json + std::string(kClose);
  if (!trimmedText.empty()) out += "\n" + std::string(trimmedText);
  return out;
}

bool isImageUrl(std::string_view content) {
  return content.starts_with("http://") || content.starts_with("https://");
}

}  // namespace miraxo::ui
