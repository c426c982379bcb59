// DNS over TCP to a hijacked address, answered from the fake-IP pool: each
// query is a 2-byte length and the message, as are the answers. The session
// ends on the client's close, a malformed frame or 10 s without a query.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "event_loop.h"
#include "fake_ip_pool.h"

namespace miraxo::refcore {

class DnsTcpSession {
 public:
  DnsTcpSession(EventLoop& loop, int fd, FakeIpPool& pool, bool answerAaaa, std::function<void()> onClosed);
  ~DnsTcpSession();
  DnsTcpSession(const DnsTcpSession&) = delete;
  DnsTcpSession& operator=(const DnsTcpSession&) = delete;

  void start();
  void close();

 private:
  void onIo(uint32_t events);
  bool readQueries();
  bool flush();
  void armIdleTimer();

  EventLoop& _loop;
  IoSlot _slot;
  FakeIpPool& _pool;
  bool _answerAaaa;
  std::function<void()> _onClosed;
  std::string _in, _out;
  EventLoop::TimerId _idle = 0;
  bool _closed = false;
};

}  // namespace miraxo::refcore
