// The API client's records read from backend answers, parsed as the client
// parses them. The readers are lenient: the only failure they may raise is the
// ApiError some fields document. What a record writes for its caches must read
// back as the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/api/auth_records.h"
#include "app/api/content_records.h"
#include "app/api/region_records.h"
#include "app/api/renew_plan.h"
#include "common/json_bounded.h"
#include "fuzz_check.h"

using namespace miraxo::api;
using miraxo::AppLanguage;
using miraxo::Json;
using miraxo::TimePoint;

namespace {

template <typename Read>
void lenient(Read read) {
  try {
    read();
  } catch (const ApiError&) {
  }
}

// fromJson(toJson()) gives the record back.
template <typename Record>
void roundTrip(const Json& json) {
  lenient([&] {
    const Record record = Record::fromJson(json);
    FUZZ_CHECK(Record::fromJson(record.toJson()) == record);
  });
}

void readRecords(const Json& json) {
  roundTrip<DeviceProfile>(json);
  roundTrip<ApiUserProfile>(json);
  roundTrip<AuthSession>(json);
  roundTrip<ApiRegion>(json);
  roundTrip<ApiNodeConnection>(json);
  roundTrip<VlessRealityParams>(json);
  roundTrip<ApiNode>(json);
  roundTrip<ApiBlogPost>(json);
  lenient([&] {
    const TimePoint now{};
    const auto message = SupportChatMessage::fromJson(json, now);
    FUZZ_CHECK(SupportChatMessage::fromJson(message.toJson(), now) == message);
  });
  lenient([&] {
    const auto version = AppVersionInfo::fromJson(json);
    for (const AppLanguage language : miraxo::kAppLanguages) {
      (void)version.localizedTitle(language);
      (void)version.localizedContent(language);
    }
  });
  if (const auto plan = RenewPlan::fromJson(json)) {
    FUZZ_CHECK(plan->days > 0);
    for (const AppLanguage language : miraxo::kAppLanguages) {
      (void)plan->localizedDurationLabel(language);
      (void)plan->localizedPerDayLabel(language);
    }
    (void)plan->effectivePayPathParam();
    const auto again = RenewPlan::fromJson(plan->toJson());
    FUZZ_CHECK(again && again->days == plan->days && again->durationLabel == plan->durationLabel);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json answer = miraxo::parseJsonBounded(std::string_view(reinterpret_cast<const char*>(data), size));
  if (answer.is_discarded()) return 0;

  // An answer's payload, and the payload itself as some callers see it.
  readRecords(answer);
  if (const Json* payload = miraxo::member(answer, "data")) readRecords(*payload);

  lenient([&] {
    const auto connect = ConnectResponse::fromAnswer(answer);
    (void)connect.node.toRuntimeProfile("smart", false, connect.vlessReality);
    (void)connect.node.toRuntimeProfile("global", true, std::nullopt);
  });
  lenient([&] {
    for (const auto& region : extractRegions(answer)) (void)region.localizedName(AppLanguage::ru);
  });
  lenient([&] { (void)extractBlogPosts(answer); });
  (void)user_shape::userPayload(answer);
  (void)user_shape::firstUserLike(answer);
  const DeviceLimitExceededException limit(2, miraxo::collectMessages({&answer}));
  (void)limit.messageFor("zh-TW");
  (void)limit.messageFor("en_US");
  return 0;
}
