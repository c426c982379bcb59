// A separate process that uses the core library the way the app does, driven
// line by line on standard input: "start <profile json>", "status", "stop".
// Each command prints one line. Tests use it as a second app on the same data
// folder and as an app that gets killed while connected.
#include <dlfcn.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::cout << "load failed: " << dlerror() << std::endl;
    return 1;
  }
  using ArgFn = char* (*)(const char*);
  using TextFn = char* (*)();
  const auto start = reinterpret_cast<ArgFn>(dlsym(handle, "StartZurazozUror"));
  const auto status = reinterpret_cast<TextFn>(dlsym(handle, "QueryStatus"));
  const auto stop = reinterpret_cast<void (*)()>(dlsym(handle, "StopZurazozUror"));
  const auto freeText = reinterpret_cast<void (*)(char*)>(dlsym(handle, "FreeCString"));
  const auto print = [&](char* text) {
    std::string line = text ? text : "";
    freeText(text);
    for (auto& c : line)
      if (c == '\n') c = ' ';
    std::cout << line << std::endl;
  };
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.rfind("start ", 0) == 0) {
      print(start(line.c_str() + 6));
    } else if (line == "status") {
      print(status());
    } else if (line == "stop") {
      stop();
      std::cout << "stopped" << std::endl;
    }
  }
  return 0;
}
