// The helper's answers to raw request lines over loopback, shared by the Linux and the Windows
// IPC tests: both systems' services must answer them alike.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol.h"

namespace miraxo::tun::testing {

struct IpcCase {
  const char* raw;    // the bytes a client sends before it ends its side of the connection
  const char* reply;  // the whole answer, without its line feed
};

inline constexpr IpcCase kIpcCases[] = {
    {"{\"id\":\"cli-status\",\"cmd\":\"status\"}\n",
     R"({"id":"cli-status","ok":true,"data":{"version":"1.0.0","adapter_exists":true,"core_running":false}})"},
    {"hello there\n", R"({"id":"","ok":false,"error":"invalid_json"})"},
    {"{\"id\":\"n\",\"cmd\":5}\n", R"({"id":"","ok":false,"error":"invalid_json"})"},
    {"{\"id\":\"m\"}\n", R"({"id":"m","ok":false,"error":"unknown_cmd:"})"},
    {"null\n", R"({"id":"","ok":false,"error":"unknown_cmd:"})"},
    {"{\"id\":\"c\",\"cmd\":\"STATUS\"}\n", R"({"id":"c","ok":false,"error":"unknown_cmd:STATUS"})"},
    {"{\"id\":\"p\",\"cmd\":\"startCore\",\"profile\":null}\n",
     R"({"id":"p","ok":false,"error":"missing_required_fields"})"},
    {"{\"id\":\"<&>\",\"cmd\":\"nope\"}\n",
     R"({"id":"\u003c\u0026\u003e","ok":false,"error":"unknown_cmd:nope"})"},
    // A last line may end with the stream, and a carriage return before the feed is dropped.
    {"{\"ID\":\"k\",\"CMD\":\"stopCore\"}", R"({"id":"k","ok":true,"data":"not_running"})"},
    {"{\"id\":\"r\",\"cmd\":\"stopCore\"}\r\n", R"({"id":"r","ok":true,"data":"not_running"})"},
    // Only the first request of a connection is answered.
    {"{\"id\":\"first\",\"cmd\":\"stopCore\"}\n{\"id\":\"second\",\"cmd\":\"status\"}\n",
     R"({"id":"first","ok":true,"data":"not_running"})"},
    // A web page posting to the port: its first line is the HTTP request line.
    {"POST / HTTP/1.1\r\nHost: 127.0.0.1:47891\r\nContent-Type: text/plain\r\n\r\n"
     "{\"id\":\"x\",\"cmd\":\"startCore\",\"profile\":{}}\n",
     R"({"id":"","ok":false,"error":"invalid_json"})"},
};

// Sends raw bytes on a fresh connection, ends our side and returns the whole answer.
using RoundTrip = std::function<std::string(const std::string& raw)>;

inline void expectIpcCasesAnswered(const RoundTrip& roundTrip) {
  for (const auto& c : kIpcCases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(roundTrip(c.raw), std::string(c.reply) + "\n");
  }
  const std::string noProfile = roundTrip("{\"id\":\"q\",\"cmd\":\"startCore\"}\n");
  EXPECT_EQ(noProfile.rfind(R"({"id":"q","ok":false,"error":"invalid_profile:)", 0), 0u) << noProfile;
}

// The largest line the service takes (65535 bytes) is answered; one byte more, or a long stream
// without a line feed, is dropped without an answer, and the service keeps serving.
inline void expectLineCapHeld(const RoundTrip& roundTrip) {
  const std::string head = "{\"id\":\"";
  const std::string tail = "\",\"cmd\":\"status\"}";
  const std::string largest = head + std::string(65535 - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(largest.size(), 65535u);
  EXPECT_TRUE(OrderedJson::parse(roundTrip(largest + "\n"))["ok"].get<bool>());
  EXPECT_EQ(roundTrip(head + "b" + largest.substr(head.size()) + "\n"), "");
  EXPECT_EQ(roundTrip(std::string(200000, 'z')), "");
  EXPECT_EQ(OrderedJson::parse(roundTrip("{\"id\":\"after\",\"cmd\":\"status\"}\n"))["id"], "after");
}

}  // namespace miraxo::tun::testing
