#pragma once

#include "devserver/store.h"

namespace miraxo::devserver {

/// Fills an empty database with the demo data set (regions, nodes, news,
/// accounts, invitations). Does nothing when it was seeded before.
/// Returns true when it wrote the data now.
bool seedDemo(Store& store, std::int64_t now);

}  // namespace miraxo::devserver
