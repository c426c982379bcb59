// A stand-in proxy core for the tests: reads the runtime configuration,
// serves the controller API (Bearer secret) and a local "proxy" that answers
// every request with a fixed exit address. It refuses to start while a file
// named "refuse" exists in its home folder, and takes a second to come up
// while one named "slow" does.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Opens a listener on the loopback address at the given port and serves it from a detached thread,
// so main can go on to start the controller. A bind or listen failure ends the whole process with
// exit code 3, after an error line in the core's log format.
void serveProxy(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The SO_REUSEADDR option lets a restarted core bind a port again while sockets from its
  // previous run still linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::cout << "level=error msg=\"mixed port busy\"" << std::endl;
    std::exit(3);
  }
  // The thread lives as long as the process and the listening descriptor is never closed, so the
  // proxy keeps answering until the core exits.
  std::thread([fd] {
    for (;;) {
      const int client = ::accept(fd, nullptr, nullptr);
      // A failed accept is skipped and the loop goes on serving.
      if (client < 0) continue;
      // The request is read once and ignored. Every client gets the same reply, whatever it asked
      // for.
      char buffer[4096];
      (void)::recv(client, buffer, sizeof buffer, 0);
      const std::string body = R"({"ip":"203.0.113.7"})";
      // Content-Length is taken from body.size(), so the body can change without editing the
      // header. "Connection: close" matches the socket closing after one send. MSG_NOSIGNAL stops
      // a client that already hung up from raising SIGPIPE and killing the core.
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::string home, config;
  // A flag takes its value from the next argument, and the i + 1 < argc bound ignores a trailing
  // flag that has no value. For example, "-d /h -f c.yaml" sets home to "/h" and config to
  // "c.yaml".
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-d")
      home = argv[++i];
    else if (std::string(argv[i]) == "-f")
      config = argv[++i];
  }
  // The refuse check runs before the config is read, so a refused start exits with 2 without
  // binding any port.
  if (!home.empty() && std::filesystem::exists(std::filesystem::path(home) / "refuse")) {
    std::cout << "time=\"2026-01-02T03:04:05Z\" level=error msg=\"refusing to start\"" << std::endl;
    return 2;
  }
  if (!home.empty() && std::filesystem::exists(std::filesystem::path(home) / "slow"))
    std::this_thread::sleep_for(std::chrono::seconds(1));
  const YAML::Node root = YAML::LoadFile(config);
  const std::string controller = root["external-controller"].as<std::string>();
  const int controllerPort = std::stoi(controller.substr(controller.rfind(':') + 1));
  const std::string secret = root["secret"].as<std::string>();
  // The proxy port is bound before the controller, so a busy mixed port ends the process before
  // the controller API ever answers.
  serveProxy(root["mixed-port"].as<int>());

  httplib::Server server;
  // Pre-routing runs ahead of every route, so any path, including unknown ones, gets a 401 unless
  // the header is exactly "Bearer " followed by the secret.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + secret) {
      res.status = 401;
      res.set_content(R"({"message":"Unauthorized"})", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/version", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"fake-1"})", "application/json");
  });
  // Any single path segment is accepted as the proxy name. The fixed delay is returned only when a
  // non-empty url query parameter is present.
  server.Get(R"(/proxies/([^/]+)/delay)", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("url").empty()) {
      res.status = 400;
      res.set_content(R"({"message":"missing url"})", "application/json");
      return;
    }
    res.set_content(R"({"delay":42})", "application/json");
  });
  std::cout << "time=\"2026-01-02T03:04:05Z\" level=info msg=\"fake core listening\"" << std::endl;
  // listen blocks while the server runs. Exit code 4 means the controller port could not be
  // served.
  return server.listen("127.0.0.1", controllerPort) ? 0 : 4;
}
