// The support chat: its text rules (time headers, quotes, images) and the
// screen's loads, polling, sends and quoting over the page's real support
// operations and a scripted backend, in virtual time.
#include <QBuffer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtGui/QImage>

#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/support/support_chat_view.h"
#include "common/iso_time.h"
#include "controller_fakes.h"
#include "test_app.h"

namespace miraxo::ui::testing {
namespace {

using controller::testing::ControllerTest;
using namespace std::chrono_literals;

// Parses a local ISO time and dereferences the result; every case here passes well-formed text.
ChatTime at(const char* iso) {
  return *parseIsoLocal(iso);
}

// Same day gives the clock only, the previous day gives the word plus the clock, and anything
// older gives the full date; 2025-03-05 is two days before now, so it gets the date.
TEST(ChatFormatTest, TimestampsReadByLocalDay) {
  const ChatTime now = at("2025-03-07T10:00:00");
  struct Case {
    const char* time;
    std::string expected;
  };
  for (const Case& c :
       {Case{"2025-03-07T09:05:00", "09:05"}, Case{"2025-03-07T00:00:00", "00:00"},
        Case{"2025-03-06T23:59:00", "Yesterday 23:59"}, Case{"2025-03-06T00:01:00", "Yesterday 00:01"},
        Case{"2025-03-05T23:59:00", "2025/03/05 23:59"}, Case{"2024-12-31T08:07:00", "2024/12/31 08:07"}}) {
    EXPECT_EQ(formatChatTimestamp(at(c.time), now, "Yesterday"), c.expected) << c.time;
  }
}

// The gap counts either way round: 4:59 apart needs no header, a full 5:00 does, whichever time
// comes first; with no previous message a header is always needed.
TEST(ChatFormatTest, ATimeHeaderNeedsFiveWholeMinutesEitherWay) {
  const ChatTime t = at("2025-03-07T10:00:00");
  EXPECT_TRUE(needsTimeHeader(std::nullopt, t));
  EXPECT_FALSE(needsTimeHeader(t, t + 4min + 59s));
  EXPECT_TRUE(needsTimeHeader(t, t + 5min));
  EXPECT_FALSE(needsTimeHeader(t + 4min + 59s, t));
  EXPECT_TRUE(needsTimeHeader(t + 5min, t));  // out of order: still apart
}

// Parsing accepts other key spellings, escaped JSON text, a JSON string holding JSON, and
// non-string values turned to text, with null read as empty; arrays, non-JSON and blank text give
// no quote.
TEST(ChatFormatTest, QuotesAreReadLeniently) {
  struct Case {
    std::string text;
    std::optional<SupportQuote> expected;
  };
  const std::vector<Case> cases = {
      {R"({"user":"Me","time":"09:05","content":"hello"})", SupportQuote{"Me", "09:05", "hello"}},
      {R"(  {"sender":"Agent","created_at":"昨天 10:00","message":"hi"}  )",
       SupportQuote{"Agent", "昨天 10:00", "hi"}},
      {R"({\"user\":\"Me\",\n\"time\":\"09:05\",\"content\":\"a\\/b\"})", SupportQuote{"Me", "09:05", "a/b"}},
      {R"("{\"nickname\":\"Ann\",\"body\":\"x\"}")", SupportQuote{"Ann", "", "x"}},  // a JSON text of JSON
      {R"({"user":1,"content":null})", SupportQuote{"1", "", ""}},
      {"[1,2]", std::nullopt},
      {"not json", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tryParseSupportQuotePayload(c.text), c.expected) << c.text;
}

TEST(ChatFormatTest, QuoteBlocksSplitQuoteAndText) {
  const std::string escaped = R"([quote]{\"user\":\"Me\",\"time\":\"09:05\",\"content\":\"old\"}[/quote])";
  // Text before the quote block is dropped and the remaining reply is trimmed.
  const QuotedText q = splitQuotedText("ignored before" + escaped + "\n  reply  ");
  EXPECT_TRUE(q.hasQuote);
  EXPECT_EQ(q.quote, (SupportQuote{"Me", "09:05", "old"}));
  EXPECT_EQ(q.body, "reply");
  // The header joins name and time with " · " and leaves out whichever is empty.
  EXPECT_EQ(quoteHeader("Quote", q.quote), "Quote Me · 09:05");
  EXPECT_EQ(quoteHeader("Quote", SupportQuote{"", "09:05", ""}), "Quote 09:05");
  EXPECT_EQ(quoteHeader("Quote", SupportQuote{}), "Quote");

  // An opening tag with no closing tag is not a quote, and the text stays as it was.
  const QuotedText plain = splitQuotedText("[quote] without end");
  EXPECT_FALSE(plain.hasQuote);
  EXPECT_EQ(plain.body, "[quote] without end");
}

TEST(ChatFormatTest, QuotingTakesTheTextOutsideQuotesOrTheQuotedContent) {
  struct Case {
    std::string text;
    std::string content;
  };
  // The text outside quote blocks is used, trimmed, and joined across several blocks into "abc";
  // with nothing outside, the quoted content is used, either the JSON content or the raw words
  // trimmed.
  for (const Case& c :
       {Case{"plain text", "plain text"}, Case{R"([quote]{"content":"inner"}[/quote]  reply )", "reply"},
        Case{R"([quote]{"content":"inner"}[/quote])", "inner"},
        Case{"[quote] raw words [/quote]", "raw words"},
        Case{R"(a[quote]{"content":"x"}[/quote]b[quote]y[/quote]c)", "abc"}}) {
    EXPECT_EQ(quotableContent(c.text), c.content) << c.text;
  }
}

TEST(ChatFormatTest, OutgoingTextCarriesTheQuoteMarkup) {
  const SupportQuote q{"Agent", "09:05", "hi \"there\""};
  // With no text, only the quote block goes out and no newline follows it.
  EXPECT_EQ(composeSupportMessage("", q),
            R"([quote]{"user":"Agent","time":"09:05","content":"hi \"there\""}[/quote])");
  EXPECT_EQ(composeSupportMessage("ok", q),
            R"([quote]{"user":"Agent","time":"09:05","content":"hi \"there\""}[/quote])"
            "\nok");
  EXPECT_EQ(composeSupportMessage("ok", std::nullopt), "ok");
  // What goes out reads back as the same quote and reply, also when the
  // quoted text holds the markup itself.
  for (const SupportQuote& quote :
       {q, SupportQuote{"Me", "[/quote]", "see [/quote] and \\[/quote] [quote]"}}) {
    const QuotedText back = splitQuotedText(composeSupportMessage("ok", quote));
    EXPECT_EQ(back.quote, quote) << quote.content;
    EXPECT_EQ(back.body, "ok") << quote.content;
  }
}

// The chat needs a GUI application (clipboard, images) before the page's
// fixture makes a plain one.
struct GuiAppFirst {
  GuiAppFirst() { miraxo::testing::ensureApp<QGuiApplication>(); }
};

// Throws when error is set; otherwise returns image, where an empty optional stands for a
// cancelled pick.
class FakePicker final : public ImagePicker {
 public:
  std::optional<PickedImage> image;
  std::string error;
  QCoro::Task<std::optional<PickedImage>> pickImage() override {
    if (!error.empty()) throw StateError(error);
    co_return image;
  }
};

// Defaults to sender 2 and type 1; the tests pass sender 1 for the user's own sends and type 2 for
// image messages.
api::SupportChatMessage message(std::int64_t id, std::string content, std::int64_t sender = 2,
                                ChatTime sent = VirtualScheduler::defaultWallBase(), std::int64_t type = 1) {
  api::SupportChatMessage m;
  m.id = id;
  m.content = std::move(content);
  m.senderType = sender;
  m.msgType = type;
  m.sentAt = sent;
  return m;
}

api::SupportMessagesPage pageOf(std::vector<api::SupportChatMessage> messages, bool hasMore = false) {
  return api::SupportMessagesPage{std::move(messages), hasMore};
}

// Base classes are built in the order listed, so GuiAppFirst comes before ControllerTest to create
// the GUI application first.
class SupportChatTest : private GuiAppFirst, public ControllerTest {
 protected:
  SupportChatTest() {
    L10nBridge::instance().setLanguage(AppLanguage::en);
    // A 10s poll interval, so advancing ten seconds produces one poll tick.
    config.supportChatPollIntervalSeconds = 10;
    backend->supportFetchScript.fallback.value = pageOf({});
    chat.setImagePicker(picker);
  }
  // Detaches the page before the controller fixture goes away.
  ~SupportChatTest() override { chat.setPage(nullptr); }

  // Signed in, on the support section, the chat shown.
  void open() {
    startSignedIn();
    chat.setShown(true);
    chat.setPage(controller.get());
    controller->selectSection(static_cast<int>(AppSection::support));
    scheduler.runPending();
  }
  std::vector<std::int64_t> ids() const {
    std::vector<std::int64_t> out;
    // messages() is not const, so the const helper casts to reach it.
    for (const auto& m : const_cast<SupportChatView&>(chat).messages()->messages()) out.push_back(m.id);
    return out;
  }

  std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
  SupportChatView chat;
};

TEST_F(SupportChatTest, OpeningShowsTheCacheThenTheFullLoadAndPollsForNewerOnes) {
  backend->cachedSupport = api::SupportMessagesSnapshot{{message(1, "cached")}, true, std::nullopt};
  backend->supportFetchScript.steps = {{1s, pageOf({message(1, "a"), message(2, "b")}, true), ""}};
  startSignedIn();
  chat.setShown(true);
  chat.setPage(controller.get());
  controller->selectSection(static_cast<int>(AppSection::support));
  // The cached snapshot fills the list at once while the full load, scripted to take 1s, is still
  // running.
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1}));  // the cache, while the full load runs
  EXPECT_TRUE(chat.loading());
  scheduler.advance(1s);
  EXPECT_FALSE(chat.loading());
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(chat.hasMore());

  // A poll with the last id: what is known already is not added twice.
  backend->supportFetchScript.steps = {
      {0ms, pageOf({message(2, "b"), message(3, "c"), message(3, "c")}), ""}};
  scheduler.advance(10s);
  ASSERT_FALSE(backend->supportFetchArgs.empty());
  // The poll passes the newest known id, 2, as its first argument and nothing as the second.
  EXPECT_EQ(backend->supportFetchArgs.back(),
            (std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>{2, std::nullopt}));
  // Message 2 and the repeated 3 are dropped, so the poll adds only one row.
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(SupportChatTest, PollingStopsOffTheSectionAndSigningOutEmptiesTheList) {
  backend->supportFetchScript.fallback.value = pageOf({message(1, "a")});
  open();
  ASSERT_TRUE(chat.polling());
  const auto fetches = backend->supportFetchArgs.size();

  // While hidden, the 10s tick passes without a fetch.
  chat.setShown(false);  // hidden: ticks ask nothing
  scheduler.advance(10s);
  EXPECT_EQ(backend->supportFetchArgs.size(), fetches);
  chat.setShown(true);

  // Leaving the section stops polling and returning starts it again; signing out then stops it and
  // empties the list.
  controller->selectSection(static_cast<int>(AppSection::home));
  EXPECT_FALSE(chat.polling());
  controller->selectSection(static_cast<int>(AppSection::support));
  EXPECT_TRUE(chat.polling());
  scheduler.runPending();

  controller->logout();
  scheduler.runPending();
  EXPECT_FALSE(chat.polling());
  EXPECT_EQ(chat.count(), 0);
  EXPECT_FALSE(chat.signedIn());
}

TEST_F(SupportChatTest, ThePollSkipsWhileASendRuns) {
  open();
  // The send is scripted to take 20s, so the 10s poll tick falls inside it and must not fetch.
  backend->supportTextScript.steps = {{20s, message(9, "mine", 1), ""}};
  ASSERT_TRUE(chat.sendText("hello"));
  const auto fetches = backend->supportFetchArgs.size();
  scheduler.advance(15s);
  EXPECT_EQ(backend->supportFetchArgs.size(), fetches);
  scheduler.advance(5s);
  EXPECT_FALSE(chat.sending());
  // Only the sent message shows, since the scripted fetches return empty pages.
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{9}));
}

TEST_F(SupportChatTest, SendingWithAndWithoutTextAndQuote) {
  backend->supportFetchScript.fallback.value = pageOf({message(1, "agent says hi", 2)});
  open();
  QSignalSpy ends(&chat, &SupportChatView::scrollToEndRequested);

  // Blank text with no quote is refused and nothing is sent.
  EXPECT_FALSE(chat.sendText("   \n  "));  // blanks and no quote: nothing goes out
  EXPECT_TRUE(backend->sentSupportTexts.empty());

  chat.quoteMessage(0);
  ASSERT_TRUE(chat.hasQuote());
  const std::string clock =
      formatChatTimestamp(VirtualScheduler::defaultWallBase(), scheduler.now(), "Yesterday");
  // Message 1 came from sender 2 and shows as Agent, with its time formatted against the
  // scheduler's current time.
  EXPECT_EQ(chat.quoteWho().toStdString(), "Agent · " + clock);
  backend->supportTextScript.fallback.value = message(2, "sent", 1);
  // With a quote, blank text is accepted and only the quote block is sent.
  ASSERT_TRUE(chat.sendText("  "));  // only the quote
  scheduler.runPending();
  ASSERT_EQ(backend->sentSupportTexts.size(), 1u);
  EXPECT_EQ(backend->sentSupportTexts[0],
            R"([quote]{"user":"Agent","time":")" + clock + R"(","content":"agent says hi"}[/quote])");
  EXPECT_FALSE(chat.hasQuote());
  ASSERT_FALSE(ends.isEmpty());
  // The last scroll request after a send carries true.
  EXPECT_TRUE(ends.last().at(0).toBool());  // the glide after a send
}

TEST_F(SupportChatTest, AFailedSendGivesBackTheTextAndTheQuote) {
  backend->supportFetchScript.fallback.value = pageOf({message(1, "hi")});
  open();
  QSignalSpy restored(&chat, &SupportChatView::restoreInput);
  QSignalSpy snacks(&chat, &SupportChatView::snackRequested);
  chat.quoteMessage(0);
  backend->supportTextScript.steps = {{1s, {}, "发送失败：网络不可用"}};
  // The quote is taken off the input as soon as the send starts and returns if it fails.
  ASSERT_TRUE(chat.sendText("  my words  "));
  EXPECT_TRUE(chat.sending());
  EXPECT_FALSE(chat.hasQuote());
  scheduler.advance(1s);
  EXPECT_FALSE(chat.sending());
  ASSERT_EQ(restored.size(), 1);
  // The restored text is trimmed, and the backend's error text reaches the snack unchanged.
  EXPECT_EQ(restored[0][0].toString(), "my words");
  EXPECT_TRUE(chat.hasQuote());
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks[0][0].toString(), "发送失败：网络不可用");
}

TEST_F(SupportChatTest, OlderMessagesGoInOnTopUntilThereAreNoMore) {
  backend->supportFetchScript.fallback.value = pageOf({message(5, "e"), message(6, "f")}, true);
  open();
  QSignalSpy inserted(&chat, &SupportChatView::olderInserted);
  backend->supportFetchScript.steps = {
      {0ms, pageOf({message(3, "c"), message(4, "d"), message(5, "e")}, false), ""}};
  // A second request while the first still runs returns false.
  ASSERT_TRUE(chat.loadOlder());
  EXPECT_FALSE(chat.loadOlder());  // one at a time
  scheduler.runPending();
  // The older page is asked for with nothing as the first argument and the oldest known id, 5, as
  // the second.
  EXPECT_EQ(backend->supportFetchArgs.back(),
            (std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>{std::nullopt, 5}));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 4, 5, 6}));
  ASSERT_EQ(inserted.size(), 1);
  // Message 5 overlaps, so only the two new rows are inserted on top and reported.
  EXPECT_EQ(inserted[0][0].toInt(), 2);
  EXPECT_FALSE(chat.hasMore());
  // Once the page reports no more, loadOlder returns false without a fetch.
  EXPECT_FALSE(chat.loadOlder());  // nothing older: nothing is asked
}

TEST_F(SupportChatTest, TheSettlingScheduleScrollsOnlyWhileShown) {
  backend->supportFetchScript.fallback.value = pageOf({message(1, "a")});
  QSignalSpy ends(&chat, &SupportChatView::scrollToEndRequested);
  open();
  scheduler.advance(2499ms);
  // The settling schedule has asked to scroll six times by 2499ms and a seventh at 2500ms.
  EXPECT_EQ(ends.size(), 6);
  scheduler.advance(1ms);
  EXPECT_EQ(ends.size(), 7);

  chat.refresh();
  scheduler.runPending();
  chat.setShown(false);
  scheduler.advance(3s);
  // After the refresh, the jump right after the load is the only scroll, since the later steps
  // fall while the chat is hidden.
  EXPECT_EQ(ends.size(), 8);  // only the jump right after the load
}

TEST_F(SupportChatTest, ImagesComeFromThePickerAndItsFailuresAreTold) {
  open();
  QSignalSpy snacks(&chat, &SupportChatView::snackRequested);
  // The picker returns no image, so nothing is uploaded and nothing is shown.
  chat.pickAndSendImage();  // cancelled
  scheduler.runPending();
  EXPECT_TRUE(backend->uploadedImages.empty());
  EXPECT_TRUE(snacks.isEmpty());

  picker->error = "permission denied";
  chat.pickAndSendImage();
  scheduler.runPending();
  ASSERT_EQ(snacks.size(), 1);
  // A picker failure is shown after the "Failed to pick image: " prefix.
  EXPECT_EQ(snacks[0][0].toString(), "Failed to pick image: permission denied");

  picker->error.clear();
  picker->image = PickedImage{"PNGDATA", "shot.png"};
  backend->supportImageScript.fallback.value =
      message(7, "https://img.example/1.png", 1, VirtualScheduler::defaultWallBase(), 2);
  chat.pickAndSendImage();
  scheduler.runPending();
  // The fake backend records the upload by file name and the id of the message the send returned.
  EXPECT_EQ(backend->uploadedImages, (std::vector<std::string>{"shot.png:7"}));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{7}));
}

TEST_F(SupportChatTest, RowsShowTimeHeadersAndImagesOrTheirPlaceholder) {
  // Encodes a real one-pixel PNG in memory so one row holds valid Base64 image data.
  QImage pixel(1, 1, QImage::Format_RGB32);
  pixel.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  pixel.save(&buffer, "PNG");
  const ChatTime t = VirtualScheduler::defaultWallBase();
  // Messages 2 and 3 are 4:59 and 9:59 after the first, so their gaps are 4:59 and 5:00; messages
  // 4 to 7 have type 2 and hold a link, broken text, a valid PNG and Base64 that decodes to no
  // image.
  backend->supportFetchScript.fallback.value =
      pageOf({message(1, "a", 2, t), message(2, "b", 2, t + 4min + 59s), message(3, "c", 2, t + 9min + 59s),
              message(4, "https://img.example/x.png", 2, t, 2), message(5, "%%not base64%%", 2, t, 2),
              message(6, png.toBase64().toStdString(), 2, t, 2), message(7, "bm90IGFuIGltYWdl", 2, t, 2)});
  open();
  ChatMessagesModel& rows = *chat.messages();
  EXPECT_FALSE(rows.timeHeader(0).isEmpty());
  EXPECT_TRUE(rows.timeHeader(1).isEmpty());   // 4:59 after the first
  EXPECT_FALSE(rows.timeHeader(2).isEmpty());  // 5:00 after the second
  // Links pass through unchanged, valid image data becomes a data URI, and either kind of unusable
  // data gives an empty source.
  EXPECT_EQ(rows.imageSource(3), "https://img.example/x.png");
  EXPECT_TRUE(rows.imageSource(4).isEmpty());  // broken: not Base64
  EXPECT_TRUE(rows.imageSource(5).startsWith("data:image;base64,"));
  EXPECT_TRUE(rows.imageSource(6).isEmpty());  // Base64, but no image
  // Row 4, whose content is not Base64, is also marked as a broken image.
  EXPECT_TRUE(rows.data(rows.index(4), ChatMessagesModel::BrokenImageRole).toBool());
}

}  // namespace
}  // namespace miraxo::ui::testing
