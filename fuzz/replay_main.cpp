// Replays seed inputs through one fuzz program's entry point, the way the
// fuzzer would run them, without the fuzzer: `fuzz_replay NAME PATH...`,
// where each PATH is an input file or a folder of them. A failing input
// aborts (a broken check) or crashes, naming the file first.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_replay.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsUnder(const fs::path& path) {
  std::vector<fs::path> files;
  if (fs::is_directory(path)) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  return files;
}

const FuzzEntry* findEntry(const char* name) {
  for (const FuzzEntry& entry : fuzzEntries()) {
    if (std::strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s NAME PATH...\n", argv[0]);
    return 2;
  }
  const FuzzEntry* entry = findEntry(argv[1]);
  if (entry == nullptr) {
    std::fprintf(stderr, "no fuzz program named %s\n", argv[1]);
    return 2;
  }
  if (entry->initialize != nullptr) entry->initialize(&argc, &argv);
  std::size_t count = 0;
  for (int i = 2; i < argc; ++i) {
    if (!fs::exists(argv[i])) {
      std::fprintf(stderr, "%s does not exist\n", argv[i]);
      return 2;
    }
    for (const fs::path& file : inputsUnder(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      std::fprintf(stderr, "replaying %s\n", file.c_str());
      entry->testOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "no inputs for %s\n", argv[1]);
    return 2;
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], count);
  return 0;
}
