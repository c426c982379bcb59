#pragma once
// The two members every backend answer may carry: `ok` and `data`.

#include "common/json_read.h"

namespace miraxo::api {

// The answer's `data` member when it is an object, else `empty`.
inline const Json& dataObject(const Json& answer, const Json& empty) {
  const Json* data = member(answer, "data");
  return data != nullptr && data->is_object() ? *data : empty;
}

// True when the answer says `ok: false`: the backend refused, the transport worked.
inline bool isBusinessFailure(const Json& answer) {
  const Json* ok = member(answer, "ok");
  return ok != nullptr && ok->is_boolean() && !ok->get<bool>();
}

}  // namespace miraxo::api
