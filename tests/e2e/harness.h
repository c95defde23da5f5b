#pragma once

// End-to-end harness: child processes with bounded waits on their output, the Kafka broker of
// scripts/kafka.sh, the in-process local broker, and the engine process. Children are killed when
// their owner goes away, and also when the test process dies (parent-death signal), so no run
// leaves an engine or a local broker behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/kafka_clients.h"
#include "kafka/topics.h"

namespace qv::e2e {

// The engine and the local broker are built beside the test binary, and kafka.sh is linked there.
inline std::string binary_path(std::string_view name) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return self.substr(0, self.rfind('/') + 1) + std::string(name);
}

// One child process. Its standard output is read line by line; its standard error goes to a
// temporary file that stderr_text() returns.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    char path[] = "/tmp/qv_e2e_stderr_XXXXXX";
    int err_fd = mkstemp(path);
    stderr_path_ = path;
    int out[2];
    if (err_fd < 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot set up the output of " << program;
      if (err_fd >= 0) close(err_fd);
      return;
    }
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();

    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err_fd);
    if (pid_ < 0) {
      ADD_FAILURE() << "cannot start " << program;
      close(out[0]);
      return;
    }
    out_fd_ = out[0];
  }

  ~ChildProcess() {
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (!stderr_path_.empty()) unlink(stderr_path_.c_str());
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output, without its newline; nothing on timeout or at its end.
  std::optional<std::string> read_line(Millis timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        lines_.push_back(line);
        return line;
      }
      if (out_fd_ < 0) return std::nullopt;
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd pfd{out_fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
      if (n <= 0) {
        close(out_fd_);
        out_fd_ = -1;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads lines until one contains `needle`; returns that line, or nothing on timeout.
  std::optional<std::string> wait_for_line(std::string_view needle, Millis timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      std::optional<std::string> line = read_line(left);
      if (!line) return std::nullopt;
      if (line->find(needle) != std::string::npos) return line;
    }
  }

  // Every line of standard output read so far.
  const std::vector<std::string>& lines() const { return lines_; }

  std::string stderr_text() const {
    std::ifstream in(stderr_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Exit code once the process has ended (128 + signal number when a signal ended it); nothing
  // while it still runs after the timeout.
  std::optional<int> wait_exit(Millis timeout = 10s) {
    if (exit_status_ || pid_ <= 0) return exit_status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_status_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  bool running() { return pid_ > 0 && !wait_exit(0ms); }

  // SIGTERM, then SIGKILL if it has not ended within the timeout. Returns the exit code.
  std::optional<int> stop(Millis timeout = 10s) {
    if (!running()) return exit_status_;
    ::kill(pid_, SIGTERM);
    if (auto code = wait_exit(timeout)) return code;
    ADD_FAILURE() << "child " << pid_ << " ignored SIGTERM; killed";
    ::kill(pid_, SIGKILL);
    return wait_exit(10s);
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::string stderr_path_;
  std::optional<int> exit_status_;
};

// build/local_broker as a child, ready when its ready line has been read.
class LocalBroker {
 public:
  static constexpr int kEnginePort = 42069;

  // Port 0 lets the broker pick a free port; tests that run the engine need kEnginePort. A busy
  // port (another test run on this machine) is tried again until the timeout.
  explicit LocalBroker(int port = 0, Millis timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      process_ = std::make_unique<ChildProcess>(
          binary_path("local_broker"), std::vector<std::string>{"--port", std::to_string(port)});
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (auto line = process_->wait_for_line("local broker ready on 127.0.0.1:", left)) {
        port_ = std::atoi(line->substr(line->rfind(':') + 1).c_str());
        return;
      }
      process_->wait_exit(1s);
      if (process_->stderr_text().find("in use") == std::string::npos) break;
      std::this_thread::sleep_for(500ms);
    }
    ADD_FAILURE() << "local broker did not start: " << process_->stderr_text();
  }

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// The Kafka broker that scripts/kafka.sh runs on the engine's port. ctest starts it before the e2e
// tests and stops it after them; a test binary run by hand needs `bash scripts/kafka.sh start`
// first. Each instance empties it (no consumer group, every topic created anew), so no test sees
// what an earlier one sent. A test may stop or kill it; the instance starts a fresh one when it
// goes, for the tests after.
class KafkaBroker {
 public:
  static constexpr int kPort = 42069;

  KafkaBroker() { ready_ = run("reset"); }
  ~KafkaBroker() {
    if (!running_) start();
  }
  KafkaBroker(const KafkaBroker&) = delete;
  KafkaBroker& operator=(const KafkaBroker&) = delete;

  bool ready() const { return ready_ && running_; }
  int port() const { return kPort; }
  std::string address() const { return "127.0.0.1:" + std::to_string(kPort); }

  // Ends the broker, with SIGTERM and waiting for its orderly shutdown.
  bool stop() { return end("stop"); }
  // Ends it with SIGKILL, as a crash would.
  bool kill() { return end("kill"); }
  // Starts a fresh broker, empty, with the engine's topics.
  bool start() {
    running_ = run("start", 180s);
    return running_;
  }

 private:
  bool end(const char* how) {
    running_ = false;
    return run(how);
  }

  static bool run(const char* command, Millis timeout = 120s) {
    ChildProcess script("/bin/bash", {binary_path("kafka.sh"), command});
    std::optional<int> status = script.wait_exit(timeout);
    while (script.read_line(1s)) {  // its output, to the end
    }
    if (status == 0) return true;
    std::string out;
    for (const std::string& line : script.lines()) out += line + "\n";
    ADD_FAILURE() << "kafka.sh " << command << " "
                  << (status ? "failed (" + std::to_string(*status) + ")" : "timed out") << ":\n"
                  << out << script.stderr_text();
    return false;
  }

  bool ready_ = false;
  bool running_ = true;
};

// The engine's start line, the first line it writes.
inline constexpr std::string_view kEngineStartLine = "Policy engine started at: ";

// Waits until the engine's consumer group has its partitions and commits what it reads. The
// engine skips records sent before it has its partitions (it starts at the latest offset), so
// this sends five-item records on DelRoute, which the engine reads and drops, until one of them
// is committed for the group.
inline bool wait_until_engine_consumes(const std::string& brokers, Millis timeout = 60s) {
  TestProducer producer(brokers);
  TestConsumer group(brokers, std::string(kConsumerGroup));  // reads offsets, never joins
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::int64_t> sent =
        producer.send("DelRoute", R"(["del",0,"probe","probe",null])");
    if (!sent) return false;
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(200ms);
      if (group.committed("DelRoute").value_or(-1) > *sent) return true;
    }
  }
  return false;
}

// Starts build/qv_policy_engine (it connects to localhost:42069, the broker's address), waits for
// its start line and for its group to consume. Returns the process; a failed start is a test
// failure and the process is returned for its output.
inline std::unique_ptr<ChildProcess> start_engine_at(const std::string& address,
                                                     Millis timeout = 60s) {
  EXPECT_EQ(address, "127.0.0.1:" + std::to_string(KafkaBroker::kPort));
  auto engine =
      std::make_unique<ChildProcess>(binary_path("qv_policy_engine"), std::vector<std::string>{});
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!engine->wait_for_line(kEngineStartLine, timeout)) {
    ADD_FAILURE() << "engine did not start: " << engine->stderr_text();
    return engine;
  }
  auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
  if (!wait_until_engine_consumes(address, left)) {
    ADD_FAILURE() << "engine group never consumed: " << engine->stderr_text();
  }
  return engine;
}

inline std::unique_ptr<ChildProcess> start_engine(const KafkaBroker& broker, Millis timeout = 60s) {
  return start_engine_at(broker.address(), timeout);
}

// The engine against the local broker, which must then listen on LocalBroker::kEnginePort.
inline std::unique_ptr<ChildProcess> start_engine(const LocalBroker& broker, Millis timeout = 60s) {
  return start_engine_at(broker.address(), timeout);
}

}  // namespace qv::e2e
