/*
 * Serves the loopback IPC port with two threads and a bounded hand-off queue. The accept thread
 * pushes each new connection into the queue. The serve thread pops it and spawns a TaskGroup task
 * that reads one line, passes it to the handler and writes the reply. stop() raises the shared
 * StopSignal and the queue's stopping flag, joins both threads and closes whatever is still
 * queued; listen must succeed before run, since the accept loop uses the listener.
 */
#include "ipc_server.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "logger.h"

namespace miraxo::tun {
namespace {

constexpr size_t kQueueCapacity = 8;
constexpr int kBindAttempts = 5;

}  // namespace

// One mutex guards both the deque and the stopping flag. The single condition variable wakes the
// acceptor when space frees up and wakes the serve thread when a connection arrives.
struct IpcServer::Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Connection> connections;
  bool stopping = false;
};

IpcServer::IpcServer(LineHandler handler, TaskGroup& tasks, std::chrono::milliseconds deadline)
    : _handler(std::move(handler)), _tasks(tasks), _deadline(deadline), _queue(std::make_unique<Queue>()) {}

IpcServer::~IpcServer() {
  stop();
}

std::string IpcServer::listen(std::uint16_t port, Sleeper& sleeper) {
  const std::string address = std::string(kIpcHost) + ":" + std::to_string(port);
  for (int attempt = 1; attempt <= kBindAttempts; ++attempt) {
    std::string error;
    _listener = IpcListener::open(port, error);
    if (_listener) {
      // The port is read back from the listener, so a request for port 0 reports the port actually
      // bound.
      _port = _listener->port();
      logf("ipc: listening on %s:%u (attempt %d/%d)", kIpcHost, _port, attempt, kBindAttempts);
      return {};
    }
    logf("ipc: listen attempt %d/%d on %s failed: %s", attempt, kBindAttempts, address.c_str(),
         error.c_str());
    // A false return from sleepFor ends the attempts early.
    if (attempt < kBindAttempts && !sleeper.sleepFor(std::chrono::seconds(1))) break;
  }
  return "ipc: could not bind " + address + " after 5 attempts";
}

void IpcServer::run() {
  _acceptThread = std::thread([this] { acceptLoop(); });
  _serveThread = std::thread([this] { serveLoop(); });
}

void IpcServer::stop() {
  // The signal is raised first so that a blocked accept, and handlers still waiting for their
  // request line, return.
  _stop.set();
  {
    std::lock_guard lock(_queue->mutex);
    _queue->stopping = true;
  }
  _queue->cv.notify_all();
  // The joins happen outside the queue lock so that both loops can take it to see the stopping
  // flag. After the first call the threads are no longer joinable, so the stop() run by the
  // destructor skips the joins.
  if (_acceptThread.joinable()) _acceptThread.join();
  if (_serveThread.joinable()) _serveThread.join();
  _listener.reset();
  std::lock_guard lock(_queue->mutex);
  const auto now = std::chrono::steady_clock::now();
  // Connections still queued were never handed to a handler, so they are closed as unanswered.
  for (Connection c : _queue->connections) closeConnection(c, false, now);
  _queue->connections.clear();
}

// Accepts into a queue of at most 8 connections; a full queue pauses accepting.
void IpcServer::acceptLoop() {
  for (;;) {
    {
      std::unique_lock lock(_queue->mutex);
      _queue->cv.wait(lock,
                      [this] { return _queue->stopping || _queue->connections.size() < kQueueCapacity; });
      // Checked after the wait, so a stop also ends an acceptor paused on a full queue; the lock
      // is released before accept blocks.
      if (_queue->stopping) return;
    }
    const auto connection = _listener->accept(_stop);
    // An empty result from accept, whether from a stop or an error, ends the loop.
    if (!connection) return;
    {
      std::lock_guard lock(_queue->mutex);
      _queue->connections.push_back(*connection);
    }
    _queue->cv.notify_all();
  }
}

void IpcServer::serveLoop() {
  for (;;) {
    Connection connection;
    {
      std::unique_lock lock(_queue->mutex);
      _queue->cv.wait(lock, [this] { return _queue->stopping || !_queue->connections.empty(); });
      // On stop the loop exits even with connections still queued; stop() closes those.
      if (_queue->stopping) return;
      connection = _queue->connections.front();
      _queue->connections.pop_front();
    }
    // Popping frees a slot, so this wakes an acceptor that was paused on a full queue.
    _queue->cv.notify_all();
    if (!_tasks.spawn([this, connection] { handleConnection(connection); })) {
      logf("ipc: no thread for a connection, dropping it");
      closeConnection(connection, false, std::chrono::steady_clock::now());
    }
  }
}

void IpcServer::handleConnection(Connection connection) {
  // The same deadline bounds both reading the request and writing the reply.
  const auto deadline = std::chrono::steady_clock::now() + _deadline;
  bool answered = false;
  // A stop ends the wait for a request line: a silent client must not hold the service up.
  if (auto line = readLine(connection, deadline, kMaxLineBytes, &_stop)) {
    std::string reply;
    try {
      reply = _handler(*line, connection);
    } catch (const std::exception& e) {
      logf("ipc: handler failed: %s", e.what());
      // A throwing handler still yields a generic failure line with an empty id, so the client is
      // not left waiting.
      reply = "{\"id\":\"\",\"ok\":false,\"error\":\"internal_error\"}\n";
    }
    writeAll(connection, reply, deadline);
    answered = true;
  }
  // closeConnection is told whether a reply was written.
  closeConnection(connection, answered, deadline);
}

}  // namespace miraxo::tun
