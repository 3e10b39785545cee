// The lab's late host: answers every ICMP echo request sent to ADDRESS, DELAY_MS
// milliseconds after it arrived. The kernel has no netem here, so the namespace turns the
// kernel's own echo answering off and runs this instead (scripts/lab starts and stops it).
//
//   late_responder ADDRESS DELAY_MS
//
// Runs until SIGTERM or SIGINT. Answers keep the request's identifier, sequence number and
// data, with a fresh checksum. At most kMaxPending answers wait at once; more are dropped.
#include <arpa/inet.h>
#include <linux/icmp.h>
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
  sockaddr_in to;
  std::vector<std::uint8_t> icmp;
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

int OpenSocket(const in_addr& address) {
  int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) {
    std::perror("late_responder: socket");
    return -1;
  }
  // Deliver only echo requests to this socket.
  icmp_filter filter{};
  filter.data = ~(1U << ICMP_ECHO);
  if (setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
    std::perror("late_responder: ICMP_FILTER");
    close(fd);
    return -1;
  }
  // A bound raw socket reads only datagrams addressed to this address and sends from it.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = address;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::perror("late_responder: bind");
    close(fd);
    return -1;
  }
  return fd;
}

// Turns a received IPv4 datagram holding an echo request into the answer to send later.
bool MakeAnswer(const std::uint8_t* datagram, std::size_t length, const sockaddr_in& from,
                Clock::time_point due, PendingAnswer& answer) {
  if (length < sizeof(iphdr)) return false;
  const std::size_t headerLength = std::size_t(datagram[0] & 0x0F) * 4;
  if (headerLength < sizeof(iphdr) || length < headerLength + 8) return false;
  const std::uint8_t* request = datagram + headerLength;
  if (request[0] != ICMP_ECHO) return false;
  answer.due = due;
  answer.to = from;
  answer.icmp.assign(request, datagram + length);
  answer.icmp[0] = ICMP_ECHOREPLY;
  answer.icmp[2] = 0;
  answer.icmp[3] = 0;
  const std::uint16_t sum = InternetChecksum(answer.icmp.data(), answer.icmp.size());
  answer.icmp[2] = static_cast<std::uint8_t>(sum >> 8);
  answer.icmp[3] = static_cast<std::uint8_t>(sum & 0xFF);
  return true;
}

void ReadRequests(int fd, std::chrono::milliseconds delay, std::deque<PendingAnswer>& pending) {
  std::uint8_t buffer[65536];
  for (;;) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) std::perror("late_responder: recvfrom");
      return;
    }
    PendingAnswer answer;
    if (pending.size() < kMaxPending &&
        MakeAnswer(buffer, static_cast<std::size_t>(n), from, Clock::now() + delay, answer)) {
      pending.push_back(std::move(answer));
    }
  }
}

void SendDueAnswers(int fd, std::deque<PendingAnswer>& pending) {
  const Clock::time_point now = Clock::now();
  while (!pending.empty() && pending.front().due <= now) {
    const PendingAnswer& answer = pending.front();
    if (sendto(fd, answer.icmp.data(), answer.icmp.size(), 0,
               reinterpret_cast<const sockaddr*>(&answer.to), sizeof answer.to) < 0) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ADDRESS DELAY_MS\n", argv[0]);
    return 2;
  }
  in_addr address{};
  if (inet_pton(AF_INET, argv[1], &address) != 1) {
    std::fprintf(stderr, "late_responder: not an IPv4 address: %s\n", argv[1]);
    return 2;
  }
  char* end = nullptr;
  const long delayMs = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || delayMs < 0 || delayMs > 60000) {
    std::fprintf(stderr, "late_responder: delay must be 0..60000 ms: %s\n", argv[2]);
    return 2;
  }
  if (!InstallStopHandlers()) {
    std::perror("late_responder: sigaction");
    return 1;
  }
  const int fd = OpenSocket(address);
  if (fd < 0) return 1;

  std::fprintf(stderr, "late_responder: answering echo to %s after %ld ms\n", argv[1], delayMs);
  std::deque<PendingAnswer> pending;  // in arrival order, so also in order of due time
  const std::chrono::milliseconds delay(delayMs);
  while (!gStop) {
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, MillisecondsUntilNextDue(pending));
    if (ready < 0 && errno != EINTR) {
      std::perror("late_responder: poll");
      break;
    }
    if (ready > 0) ReadRequests(fd, delay, pending);
    SendDueAnswers(fd, pending);
  }
  close(fd);
  std::fprintf(stderr, "late_responder: stopped\n");
  return 0;
}
