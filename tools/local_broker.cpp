// A one-broker Kafka cluster for local runs and tests: librdkafka's in-process mock cluster with
// every engine topic created, listening on 127.0.0.1:42069 itself. The mock broker advertises its
// own listener in its metadata, and clients dial that address for the group coordinator; so the
// listener takes the requested port, and a restarted broker is found where clients left it.
// Clients are served only once every topic exists: a client that is already dialling (an engine
// that outlived a restart) would otherwise have the broker create topics of its own making.
//
// Usage: local_broker [--port N]   (N = 0 picks a free port; the ready line names it)
// Runs until SIGINT or SIGTERM.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/fatal.h"
#include "kafka/topics.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// The socket listening on the requested port until the mock broker takes it over; -1 after.
std::atomic<int> g_listener{-1};
// The mock broker's own listening socket, on an ephemeral port nobody is told of.
std::atomic<int> g_mock_listener{-1};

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

// Listens on the port now, so that a busy port is reported here; reusable at once after a
// restart, while connections of the previous broker still linger. Clients that connect wait in
// the backlog until the mock broker takes the socket over.
int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) qv::fatal(std::string("local_broker: socket: ") + std::strerror(errno));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    qv::fatal("local_broker: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
              std::strerror(errno));
  }
  return fd;
}

// "127.0.0.1:34567" -> 34567
int port_of(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return -1;
  return std::atoi(std::string(address.substr(colon + 1)).c_str());
}

}  // namespace

// The mock cluster binds its listener to an ephemeral loopback port, reads the port back to
// advertise it, and offers no setting for either. These two calls note which socket is the mock's
// listener and show it the address of ours, which it takes over once the topics exist.
extern "C" int bind(int fd, const sockaddr* addr, socklen_t len) {
  using BindFn = int (*)(int, const sockaddr*, socklen_t);
  static const auto real_bind = reinterpret_cast<BindFn>(dlsym(RTLD_NEXT, "bind"));
  int rc = real_bind(fd, addr, len);
  if (rc != 0 || g_listener < 0 || g_mock_listener >= 0 || addr == nullptr ||
      addr->sa_family != AF_INET || len < sizeof(sockaddr_in)) {
    return rc;
  }
  sockaddr_in in{};
  std::memcpy(&in, addr, sizeof in);
  if (in.sin_port == 0 && in.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) g_mock_listener = fd;
  return rc;
}

extern "C" int getsockname(int fd, sockaddr* addr, socklen_t* len) {
  using GetSockNameFn = int (*)(int, sockaddr*, socklen_t*);
  static const auto real_getsockname =
      reinterpret_cast<GetSockNameFn>(dlsym(RTLD_NEXT, "getsockname"));
  int ours = g_listener;
  return real_getsockname(fd == g_mock_listener && ours >= 0 ? ours : fd, addr, len);
}

namespace {

// Puts our listening socket in place of the mock broker's, under the same descriptor number and
// with the mock's flags, then wakes the mock's thread (with a command that changes nothing) so
// that it polls the new socket.
void hand_over_listener(rd_kafka_mock_cluster_t* cluster) {
  int ours = g_listener;
  int mock = g_mock_listener;
  if (ours < 0 || mock < 0) qv::fatal("local_broker: mock broker has no listener");
  fcntl(ours, F_SETFL, fcntl(mock, F_GETFL));
  int cloexec = (fcntl(mock, F_GETFD) & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
  if (dup3(ours, mock, cloexec) < 0) {
    qv::fatal(std::string("local_broker: cannot hand over the listener: ") + std::strerror(errno));
  }
  g_listener = -1;
  close(ours);
  rd_kafka_mock_broker_set_rtt(cluster, 1, 0);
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

  // The mock cluster needs a client handle to live in; this one never sends anything.
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  // Quiet the handle's notice about having no bootstrap servers of its own.
  rd_kafka_conf_set(conf, "log_level", "4", errstr, sizeof errstr);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (rk == nullptr) qv::fatal(std::string("local_broker: cannot create client: ") + errstr);
  g_listener = listen_on(port);
  rd_kafka_mock_cluster_t* cluster = rd_kafka_mock_cluster_new(rk, 1);
  if (cluster == nullptr) qv::fatal("local_broker: cannot create mock cluster");
  int broker_port = port_of(rd_kafka_mock_cluster_bootstraps(cluster));
  if (broker_port <= 0 || (port != 0 && broker_port != port)) {
    qv::fatal("local_broker: mock broker did not take port " + std::to_string(port));
  }

  auto create = [&](std::string_view topic) {
    rd_kafka_resp_err_t err = rd_kafka_mock_topic_create(cluster, std::string(topic).c_str(), 1, 1);
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      qv::fatal("local_broker: cannot create topic " + std::string(topic) + ": " +
                rd_kafka_err2str(err));
    }
  };
  for (std::string_view topic : qv::kConsumedTopics) create(topic);
  for (std::string_view topic : qv::kProducedTopics) create(topic);
  hand_over_listener(cluster);

  std::printf("local broker ready on 127.0.0.1:%d\n", broker_port);
  std::fflush(stdout);

  while (!g_stop) poll(nullptr, 0, 200);

  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(rk);
  std::printf("local broker stopped\n");
  std::fflush(stdout);
  return 0;
}
