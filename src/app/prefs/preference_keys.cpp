#include "app/prefs/preference_keys.h"

#include "common/text.h"

namespace miraxo::prefs::keys {

std::string supportScope(std::string_view uid, std::string_view userName) {
  std::string_view source = trimView(uid).empty() ? userName : uid;
  const std::string lowered = toLowerAscii(trim(source));
  std::string out;
  out.reserve(lowered.size());
  bool inRun = false;
  // Bytes of non-ASCII characters are outside the allowed set too, so a run of
  // them (one or more characters) folds to a single '_'.
  for (char c : lowered) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (allowed) {
      out.push_back(c);
      inRun = false;
    } else if (!inRun) {
      out.push_back('_');
      inRun = true;
    }
  }
  return out.empty() ? std::string("unknown") : out;
}

std::string drawScope(const std::optional<DrawIdentity>& session) {
  if (!session) return "guest";
  return session->uid.empty() ? session->userName : session->uid;
}

std::string scopedKey(std::string_view base, std::string_view scope) {
  std::string key(base);
  key += '.';
  key += scope;
  return key;
}

std::string luckyDrawDateKey(std::string_view drawScope) {
  std::string key(kLuckyDrawDatePrefix);
  key += drawScope;
  return key;
}

}  // namespace miraxo::prefs::keys
