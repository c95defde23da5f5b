// A one-broker Kafka cluster for local runs and tests: librdkafka's in-process mock cluster with
// every engine topic created, reachable on 127.0.0.1:42069 through a TCP relay to the mock
// broker's own port. Clients follow the broker's metadata to its own address after bootstrap.
//
// Usage: local_broker [--port N]   (N = 0 picks a free port; the ready line names it)
// Runs until SIGINT or SIGTERM.

#include <arpa/inet.h>
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/fatal.h"
#include "kafka/topics.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

std::string errno_text() { return std::strerror(errno); }

int parse_port(int argc, char** argv) {
  int port = 42069;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) qv::fatal("local_broker: bad port");
      port = static_cast<int>(value);
    } else {
      qv::fatal("usage: local_broker [--port N]");
    }
  }
  return port;
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Both ends of one relayed connection; closed when both directions are done.
struct Link {
  int client = -1;
  int broker = -1;
  ~Link() {
    if (client >= 0) close(client);
    if (broker >= 0) close(broker);
  }
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void pump(std::shared_ptr<Link> link, bool to_broker) {
  int from = to_broker ? link->client : link->broker;
  int to = to_broker ? link->broker : link->client;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = recv(from, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !write_all(to, buf, static_cast<std::size_t>(n))) break;
  }
  // Pass the end on so the other direction finishes too.
  shutdown(to, SHUT_WR);
  shutdown(from, SHUT_RD);
}

void relay(int client, int broker_port) {
  auto link = std::make_shared<Link>();
  link->client = client;
  link->broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(broker_port);
  if (link->broker < 0 ||
      connect(link->broker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "local_broker: cannot reach mock broker: %s\n", errno_text().c_str());
    std::fflush(stderr);
    return;  // dropping the link closes the client
  }
  int one = 1;
  setsockopt(link->client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(link->broker, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread(pump, link, true).detach();
  std::thread(pump, link, false).detach();
}

int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) qv::fatal("local_broker: socket: " + errno_text());
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    qv::fatal("local_broker: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
              errno_text());
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// "127.0.0.1:34567" -> 34567
int port_of(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return -1;
  return std::atoi(std::string(address.substr(colon + 1)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int port = parse_port(argc, argv);

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int listener = listen_on(port);

  // The mock cluster needs a client handle to live in; this one never sends anything.
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  // Quiet the handle's notice about having no bootstrap servers of its own.
  rd_kafka_conf_set(conf, "log_level", "4", errstr, sizeof errstr);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (rk == nullptr) qv::fatal(std::string("local_broker: cannot create client: ") + errstr);
  rd_kafka_mock_cluster_t* cluster = rd_kafka_mock_cluster_new(rk, 1);
  if (cluster == nullptr) qv::fatal("local_broker: cannot create mock cluster");

  auto create = [&](std::string_view topic) {
    rd_kafka_resp_err_t err = rd_kafka_mock_topic_create(cluster, std::string(topic).c_str(), 1, 1);
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      qv::fatal("local_broker: cannot create topic " + std::string(topic) + ": " +
                rd_kafka_err2str(err));
    }
  };
  for (std::string_view topic : qv::kConsumedTopics) create(topic);
  for (std::string_view topic : qv::kProducedTopics) create(topic);

  int broker_port = port_of(rd_kafka_mock_cluster_bootstraps(cluster));
  if (broker_port <= 0) qv::fatal("local_broker: mock broker has no port");

  std::printf("local broker ready on 127.0.0.1:%d\n", bound_port(listener));
  std::fflush(stdout);

  while (!g_stop) {
    pollfd pfd{listener, POLLIN, 0};
    int ready = poll(&pfd, 1, 200);
    if (ready <= 0) continue;  // timeout or a signal
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) relay(client, broker_port);
  }

  close(listener);
  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(rk);
  std::printf("local broker stopped\n");
  std::fflush(stdout);
  return 0;
}
