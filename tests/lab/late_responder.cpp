// The lab's late host: answers every ICMP or ICMPv6 echo request sent to one of its ADDRESSes,
// DELAY_MS milliseconds after it arrived. The kernel has no netem here, so the namespace turns
// the kernel's own echo answering off and runs this instead (scripts/lab starts and stops it).
//
//   late_responder ADDRESS... DELAY_MS      (IPv4 and IPv6 addresses: 10.77.0.14 fd77::14 400)
//
// The delay comes last, so that a lab script that knows one address only starts it as before.
//
// Runs until SIGTERM or SIGINT. Answers keep the request's identifier, sequence number and
// data, with a fresh checksum. At most kMaxPending answers wait at once; more are dropped.
#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPending = 4096;

volatile sig_atomic_t gStop = 0;

void OnStopSignal(int) { gStop = 1; }

struct PendingAnswer {
  Clock::time_point due;
  int fd;  // the socket the request came on, which sends the answer
  sockaddr_storage to;
  socklen_t toLength;
  std::vector<std::uint8_t> icmp;
};

// A socket bound to one ADDRESS, reading its echo requests.
struct Listener {
  int fd;
  int family;
};

// RFC 1071: one's complement sum of 16-bit words, an odd last byte padded with zero.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += (std::uint32_t(data[i]) << 8) | data[i + 1];
  if (length % 2 != 0) sum += std::uint32_t(data[length - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

bool InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: poll must return EINTR so the loop sees the stop
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

// Keeps only echo requests for the socket: the filters' bits are the types let through, inverted.
bool FilterEchoRequests(int fd, int family) {
  if (family == AF_INET) {
    icmp_filter filter{};
    filter.data = ~(1U << ICMP_ECHO);
    return setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
  }
  icmp6_filter filter{};
  ICMP6_FILTER_SETBLOCKALL(&filter);
  ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &filter);
  return setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
}

// A raw socket bound to TEXT (an IPv4 or IPv6 address); fd -1 after saying why not.
Listener OpenSocket(const char* text) {
  sockaddr_storage local{};
  socklen_t localLength = 0;
  auto* local4 = reinterpret_cast<sockaddr_in*>(&local);
  auto* local6 = reinterpret_cast<sockaddr_in6*>(&local);
  if (inet_pton(AF_INET, text, &local4->sin_addr) == 1) {
    local4->sin_family = AF_INET;
    localLength = sizeof *local4;
  } else if (inet_pton(AF_INET6, text, &local6->sin6_addr) == 1) {
    local6->sin6_family = AF_INET6;
    localLength = sizeof *local6;
  } else {
    std::fprintf(stderr, "late_responder: not an IPv4 or IPv6 address: %s\n", text);
    return {-1, AF_UNSPEC};
  }
  const int family = local.ss_family;
  const int protocol = family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
  int fd = socket(family, SOCK_RAW, protocol);
  if (fd < 0) {
    std::perror("late_responder: socket");
    return {-1, family};
  }
  if (!FilterEchoRequests(fd, family)) {
    std::perror("late_responder: ICMP filter");
    close(fd);
    return {-1, family};
  }
  // A bound raw socket reads only datagrams addressed to this address and sends from it.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), localLength) != 0) {
    std::fprintf(stderr, "late_responder: bind %s: %s\n", text, std::strerror(errno));
    close(fd);
    return {-1, family};
  }
  return {fd, family};
}

// Turns a received echo request into the answer to send later. An IPv4 raw socket reads the
// whole datagram, an ICMPv6 one the message alone, and the kernel fills an ICMPv6 checksum.
bool MakeAnswer(int family, const std::uint8_t* datagram, std::size_t length, PendingAnswer& answer) {
  std::size_t headerLength = 0;
  if (family == AF_INET) {
    if (length < sizeof(iphdr)) return false;
    headerLength = std::size_t(datagram[0] & 0x0F) * 4;
    if (headerLength < sizeof(iphdr)) return false;
  }
  if (length < headerLength + 8) return false;
  const std::uint8_t* request = datagram + headerLength;
  if (request[0] != (family == AF_INET ? ICMP_ECHO : ICMP6_ECHO_REQUEST)) return false;
  answer.icmp.assign(request, datagram + length);
  answer.icmp[0] = family == AF_INET ? ICMP_ECHOREPLY : ICMP6_ECHO_REPLY;
  answer.icmp[2] = 0;
  answer.icmp[3] = 0;
  if (family == AF_INET) {
    const std::uint16_t sum = InternetChecksum(answer.icmp.data(), answer.icmp.size());
    answer.icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    answer.icmp[3] = static_cast<std::uint8_t>(sum & 0xFF);
  }
  return true;
}

void ReadRequests(const Listener& listener, std::chrono::milliseconds delay, std::deque<PendingAnswer>& pending) {
  std::uint8_t buffer[65536];
  for (;;) {
    PendingAnswer answer{};
    answer.toLength = sizeof answer.to;
    const ssize_t n = recvfrom(listener.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&answer.to), &answer.toLength);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) std::perror("late_responder: recvfrom");
      return;
    }
    answer.fd = listener.fd;
    answer.due = Clock::now() + delay;
    if (pending.size() < kMaxPending && MakeAnswer(listener.family, buffer, static_cast<std::size_t>(n), answer))
      pending.push_back(std::move(answer));
  }
}

void SendDueAnswers(std::deque<PendingAnswer>& pending) {
  const Clock::time_point now = Clock::now();
  while (!pending.empty() && pending.front().due <= now) {
    const PendingAnswer& answer = pending.front();
    if (sendto(answer.fd, answer.icmp.data(), answer.icmp.size(), 0,
               reinterpret_cast<const sockaddr*>(&answer.to), answer.toLength) < 0) {
      std::perror("late_responder: sendto");
    }
    pending.pop_front();
  }
}

int MillisecondsUntilNextDue(const std::deque<PendingAnswer>& pending) {
  if (pending.empty()) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - Clock::now());
  return wait.count() < 0 ? 0 : static_cast<int>(wait.count());
}

void CloseAll(const std::vector<Listener>& listeners) {
  for (const Listener& listener : listeners) close(listener.fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ADDRESS... DELAY_MS\n", argv[0]);
    return 2;
  }
  const char* delayText = argv[argc - 1];
  char* end = nullptr;
  const long delayMs = std::strtol(delayText, &end, 10);
  if (end == delayText || *end != '\0' || delayMs < 0 || delayMs > 60000) {
    std::fprintf(stderr, "late_responder: delay must be 0..60000 ms: %s\n", delayText);
    return 2;
  }
  if (!InstallStopHandlers()) {
    std::perror("late_responder: sigaction");
    return 1;
  }
  std::vector<Listener> listeners;
  for (int i = 1; i < argc - 1; ++i) {
    const Listener listener = OpenSocket(argv[i]);
    if (listener.fd < 0) {
      CloseAll(listeners);
      return 1;
    }
    listeners.push_back(listener);
    std::fprintf(stderr, "late_responder: answering echo to %s after %ld ms\n", argv[i], delayMs);
  }

  std::deque<PendingAnswer> pending;  // in arrival order, so also in order of due time
  const std::chrono::milliseconds delay(delayMs);
  std::vector<pollfd> watch;
  for (const Listener& listener : listeners) watch.push_back({listener.fd, POLLIN, 0});
  while (!gStop) {
    const int ready = poll(watch.data(), watch.size(), MillisecondsUntilNextDue(pending));
    if (ready < 0 && errno != EINTR) {
      std::perror("late_responder: poll");
      break;
    }
    for (std::size_t i = 0; ready > 0 && i < watch.size(); ++i)
      if (watch[i].revents & POLLIN) ReadRequests(listeners[i], delay, pending);
    SendDueAnswers(pending);
  }
  CloseAll(listeners);
  std::fprintf(stderr, "late_responder: stopped\n");
  return 0;
}
