#pragma once
// The support chat's text rules: the time headers and their format, the
// quote markup inside a text message (its lenient reader, the quote box and
// the text after it, the quotable content, the outgoing form), and whether an
// image message holds a URL or Base64 bytes.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace miraxo::ui {

using ChatTime = std::chrono::system_clock::time_point;

// "HH:MM" today, "<yesterday> HH:MM" yesterday, else "YYYY/MM/DD HH:MM"
// (local calendar days, 24-hour clock).
std::string formatChatTimestamp(ChatTime time, ChatTime now, std::string_view yesterdayWord);

// A message gets a time header when it is the first one or at least five
// whole minutes from the one before it (either way).
bool needsTimeHeader(const std::optional<ChatTime>& previous, ChatTime time);

struct SupportQuote {
  std::string user;
  std::string time;
  std::string content;
  bool operator==(const SupportQuote&) const = default;
};

// The quote's JSON, leniently: also a JSON text holding the JSON, or JSON
// stored with escaped quotes and line feeds; several member names each.
std::optional<SupportQuote> tryParseSupportQuotePayload(std::string_view text);

// A text message as its bubble shows it: the first quote block's quote (when
// it has one) and the trimmed text after the block; without a block, the
// whole text.
struct QuotedText {
  bool hasQuote = false;
  SupportQuote quote;  // as read from the block; empty fields when unreadable
  std::string body;
};
QuotedText splitQuotedText(std::string_view text);

// The quote box's header: label, a blank, then user and time joined by " · "
// (only the non-empty ones; the label alone when both are empty).
std::string quoteHeader(std::string_view label, const SupportQuote& quote);

// What quoting a text message takes as its content.
std::string quotableContent(std::string_view text);

// The outgoing text: the quote markup and, when there is text, a line feed
// and the text.
std::string composeSupportMessage(std::string_view trimmedText, const std::optional<SupportQuote>& quote);

bool isImageUrl(std::string_view content);

}  // namespace miraxo::ui
