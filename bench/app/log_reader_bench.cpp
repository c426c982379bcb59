// getConnectionLogs over a 1 GiB runtime log against a 1 MiB one: the reader
// only reads the tail, so both should cost the same (target: under 20 ms).
// The big file is sparse, so it takes no disk space.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/core_bridge/core_library.h"
#include "app/core_bridge/ffi_vpn_core.h"

namespace fs = std::filesystem;
using namespace miraxo::core;

namespace {

fs::path makeLog(const std::string& name, std::uint64_t size) {
  const fs::path file = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".log");
  // The leading newline ends the zero-filled run, so the first JSON line starts on a line of its
  // own.
  std::string tail = "\n";
  for (int i = 0; i < 400; ++i) {
    char line[256];
    std::snprintf(
        line, sizeof line,
        R"({"timestamp":"2025-03-01T10:%02d:%02d.120","level":"info","event":"heartbeat.tick.success",)"
        R"("message":"心跳请求成功。","data":{"elapsed_ms":%d}})"
        "\n",
        i / 60, i % 60, 100 + i);
    tail += line;
  }
  // ftruncate grows the file to everything but the tail, leaving a hole, and pwrite puts the tail
  // right after it. The file is exactly `size` bytes, but only the tail takes disk space.
  const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size - tail.size())) != 0 ||
      ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) !=
          static_cast<ssize_t>(tail.size())) {
    std::perror("cannot write the log");
    std::exit(1);
  }
  ::close(fd);
  return file;
}

QCoro::Task<void> capture(QCoro::Task<ConnectionLogSnapshot> task, std::size_t& entries) {
  try {
    ConnectionLogSnapshot s = co_await task;
    entries = s.entries.size();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "getConnectionLogs failed: %s\n", e.what());
    entries = 0;
  }
}

void getConnectionLogs(benchmark::State& state, std::uint64_t size) {
  const fs::path log = makeLog("miraxo_bench_runtime", size);
  FfiVpnCore core(std::make_shared<const CoreLibrary>(SCRIPT_CORE_PATH), log);
  std::size_t entries = 0;
  for (auto _ : state) {
    QCoro::waitFor(capture(core.getConnectionLogs(), entries));
    // Each read must return 240 entries from the 400 written lines, whatever the file's size. Any
    // other count stops the run with an error.
    if (entries != 240) state.SkipWithError("unexpected entry count");
  }
  state.counters["entries"] = static_cast<double>(entries);
  fs::remove(log);
}

}  // namespace

// 1 << 20 is 1,048,576 bytes and 1 << 30 is 1,073,741,824. Only the hole's length differs between
// the two cases.
BENCHMARK_CAPTURE(getConnectionLogs, runtime_log_1MiB, std::uint64_t(1) << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(getConnectionLogs, runtime_log_1GiB, std::uint64_t(1) << 30)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The scripted library answers an empty snapshot for the library's part.
  using SetAnswer = void(const char*, const char*);
  // The scripted library is loaded and given its answer before any benchmark creates a CoreLibrary
  // on the same path.
  if (void* script = dlopen(SCRIPT_CORE_PATH, RTLD_NOW | RTLD_LOCAL)) {
    reinterpret_cast<SetAnswer*>(dlsym(script, "ScriptSetAnswer"))("GetConnectionLogs", "{}");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
