// The fuzz programs' entry points as the replay program sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FuzzEntry {
  const char* name;
  int (*testOneInput)(const uint8_t* data, size_t size);
  int (*initialize)(int* argc, char*** argv);  // null when the program has none
};

const std::vector<FuzzEntry>& fuzzEntries();
