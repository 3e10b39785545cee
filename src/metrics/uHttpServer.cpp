#include "uHttpServer.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

constexpr std::uint64_t kListenId = 0;
constexpr std::uint64_t kWakeId = 1;
// After a reply that ends the connection, what the client still sends is read and dropped for
// a moment, so the close does not reset the connection before the client has read the reply.
constexpr std::chrono::seconds kLinger{1};
// With no descriptor left (EMFILE), the listener rests this long instead of spinning.
constexpr std::chrono::milliseconds kAcceptRest{100};
constexpr int kAcceptsPerTurn = 16;
constexpr int kEventsPerTurn = 64;
// Requests one connection sent ahead (pipelined) answered in one go before the others' turn.
constexpr int kAnswersPerPump = 4;

std::system_error SystemError(const char* AWhat) { return {errno, std::generic_category(), AWhat}; }

// The peer's address, bytes only: its connections are counted together whatever their port.
std::string PeerOf(const sockaddr_storage& AAddress) {
  if (AAddress.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(AAddress);
    return {reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr};
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(AAddress);
  return {reinterpret_cast<const char*>(&v6.sin6_addr), sizeof v6.sin6_addr};
}

}  // namespace

enum class THttpPhase { Reading, Writing, Draining };

struct THttpServer::TConnection {
  TConnection(std::uint64_t AId, TUniqueFd AFd, std::string APeer) : Id(AId), Fd(std::move(AFd)), Peer(std::move(APeer)) {}
  std::uint64_t Id;
  TUniqueFd Fd;
  std::string Peer;
  THttpPhase Phase = THttpPhase::Reading;
  bool Served = false;      // a reply went out whole: a scraper, not an idle socket
  bool PeerDone = false;    // the client will send nothing more
  bool CloseAfter = false;  // the reply being written is the last
  std::uint32_t Events = 0;
  std::string In;
  std::string Out;
  std::size_t Sent = 0;
  TClock::time_point Since;     // reading: waiting for this request since; writing: last progress
  TClock::time_point Deadline;  // the request whole, the next progress, or the end of lingering
};

THttpServer::THttpServer(int AListen, THandler AHandler)
    : fListen(AListen),
      fEpoll(::epoll_create1(EPOLL_CLOEXEC)),
      fWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      fHandler(std::move(AHandler)) {
  if (fEpoll.Get() < 0) throw SystemError("epoll_create1");
  if (fWake.Get() < 0) throw SystemError("eventfd");
  epoll_event listen{EPOLLIN, {.u64 = kListenId}};
  epoll_event wake{EPOLLIN, {.u64 = kWakeId}};
  if (::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fListen, &listen) != 0 ||
      ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fWake.Get(), &wake) != 0)
    throw SystemError("epoll_ctl");
  fThread = std::thread([this] { Run(); });
}

THttpServer::~THttpServer() {
  fStop.store(true);
  const std::uint64_t one = 1;
  while (::write(fWake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  fThread.join();
}

void THttpServer::Run() {
  while (!fStop.load()) {
    try {
      Turn();
    } catch (const std::exception&) {
      // Out of memory in the middle of a turn: the connections involved are swept by their
      // deadlines; the server goes on.
    }
  }
  fConnections.clear();  // closes them all, written or not
}

void THttpServer::Turn() {
  const TClock::time_point next = Sweep();
  int wait = -1;
  if (!fReady.empty()) {
    wait = 0;
  } else if (next != TClock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - TClock::now()).count();
    wait = static_cast<int>(std::clamp<long long>(left, 0, 1000));
  }
  epoll_event events[kEventsPerTurn];
  const int count = ::epoll_wait(fEpoll.Get(), events, kEventsPerTurn, wait);
  if (fStop.load()) return;
  std::vector<std::uint64_t> ready;
  ready.swap(fReady);
  bool accept = false;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t id = events[i].data.u64;
    if (id == kListenId) {
      accept = true;
    } else if (id != kWakeId) {
      ready.push_back(id);
    }
  }
  // The connections first: a request that came in is answered before new connections can
  // push its connection out.
  for (const std::uint64_t id : ready) {
    const auto it = fConnections.find(id);
    if (it == fConnections.end()) continue;  // closed earlier in this turn
    if (!Pump(*it->second)) Close(id);
    if (fStop.load()) return;
  }
  if (accept) Accept();
}

void THttpServer::Accept() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(fListen, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Admit(fd, PeerOf(address));
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // Out of descriptors: the oldest idle connection makes way, else the listener rests.
    if ((errno == EMFILE || errno == ENFILE) && MakeRoom(nullptr)) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) PauseAccepting();
    return;  // EAGAIN: all taken
  }
}

void THttpServer::PauseAccepting() {
  ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_DEL, fListen, nullptr);
  fAccepting = false;
  fResumeAccepting = TClock::now() + kAcceptRest;
}

void THttpServer::Admit(int AFd, std::string APeer) {
  TUniqueFd fd(AFd);
  if (fConnections.size() >= MaxHttpConnections) MakeRoom(nullptr);
  if (fPerPeer[APeer] >= MaxHttpConnectionsPerPeer) MakeRoom(&APeer);
  const std::uint64_t id = fNextId++;
  auto connection = std::make_unique<TConnection>(id, std::move(fd), std::move(APeer));
  TConnection& c = *connection;
  c.Since = TClock::now();
  c.Deadline = c.Since + HttpRequestTimeout;
  fConnections.emplace(id, std::move(connection));
  ++fPerPeer[c.Peer];
  // A scraper's request is usually here with its connection: answered before the flood
  // behind it in the backlog can count it among the oldest idle.
  if (!Pump(c)) Close(id);
}

// Closes the connection that matters least, of APeer or else of the peer with the most:
// one that never finished a request first (idle or half-sent), then one idle between
// requests, then the one writing that went longest without progress. False when there is none.
bool THttpServer::MakeRoom(const std::string* APeer) {
  std::string crowded;
  if (APeer == nullptr) {
    std::size_t most = 0;
    for (const auto& [peer, count] : fPerPeer)
      if (count > most) most = count, crowded = peer;
    APeer = &crowded;
  }
  const auto rank = [](const TConnection& c) {
    if (c.Phase == THttpPhase::Draining) return 0;
    if (c.Phase == THttpPhase::Reading) return c.Served ? 2 : 1;
    return 3;
  };
  TConnection* victim = nullptr;
  for (const auto& [id, c] : fConnections) {
    if (c->Peer != *APeer) continue;
    if (victim == nullptr || rank(*c) < rank(*victim) || (rank(*c) == rank(*victim) && c->Since < victim->Since))
      victim = c.get();
  }
  if (victim == nullptr) return false;
  Close(victim->Id);
  return true;
}

void THttpServer::Watch(TConnection& AConnection, std::uint32_t AEvents) {
  if (AConnection.Events == AEvents) return;
  epoll_event event{AEvents, {.u64 = AConnection.Id}};
  const int op = AConnection.Events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (::epoll_ctl(fEpoll.Get(), op, AConnection.Fd.Get(), &event) == 0) AConnection.Events = AEvents;
}

void THttpServer::Close(std::uint64_t AId) {
  const auto it = fConnections.find(AId);
  if (it == fConnections.end()) return;
  TConnection& c = *it->second;
  fPending -= c.Out.size() - c.Sent;
  const auto peer = fPerPeer.find(c.Peer);
  if (peer != fPerPeer.end() && --peer->second == 0) fPerPeer.erase(peer);
  fConnections.erase(it);  // closing the descriptor takes it out of epoll
}

// Moves the connection on as far as it can go now; false when it is to be closed.
bool THttpServer::Pump(TConnection& AConnection) {
  TConnection& c = AConnection;
  for (int answered = 0;;) {
    switch (c.Phase) {
      case THttpPhase::Reading:
        if (!Read(c)) return false;
        if (answered == kAnswersPerPump) {
          fReady.push_back(c.Id);
          return true;
        }
        if (!Answer(c)) return !c.PeerDone;  // waits for the rest of the request
        ++answered;
        break;
      case THttpPhase::Writing:
        if (!Flush(c)) return false;
        if (c.Sent < c.Out.size()) {
          Watch(c, EPOLLOUT);
          return true;
        }
        Finished(c);
        break;
      case THttpPhase::Draining: {
        char sink[4096];
        for (;;) {
          const ssize_t count = ::recv(c.Fd.Get(), sink, sizeof sink, 0);
          if (count == 0) return false;
          if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
      }
    }
  }
}

// Takes what the client sent, up to one request's bound; false on a broken connection.
bool THttpServer::Read(TConnection& AConnection) {
  TConnection& c = AConnection;
  char buffer[4096];
  while (!c.PeerDone && c.In.size() <= MaxHttpRequestBytes) {
    const std::size_t room = std::min(sizeof buffer, MaxHttpRequestBytes + 1 - c.In.size());
    const ssize_t count = ::recv(c.Fd.Get(), buffer, room, 0);
    if (count > 0) {
      c.In.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      c.PeerDone = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      return false;
    }
  }
  Watch(c, EPOLLIN);
  return true;
}

// Answers the request at the front of what was read; false while it is not whole.
bool THttpServer::Answer(TConnection& AConnection) {
  TConnection& c = AConnection;
  THttpRequest request;
  THttpAnswer answer;
  switch (ParseHttpRequest(c.In, request)) {
    case THttpParse::Incomplete:
      return false;
    case THttpParse::TooLarge:
      answer = ErrorAnswer(431);
      break;
    case THttpParse::Bad:
      answer = ErrorAnswer(400);
      break;
    case THttpParse::Done:
      c.In.erase(0, request.Length);
      answer = fHandler(request, [this] { return !fStop.load(std::memory_order_relaxed); });
      break;
  }
  if (answer.Close) c.In.clear();
  c.CloseAfter = answer.Close || c.PeerDone;
  c.Out = std::move(answer.Bytes);
  c.Sent = 0;
  c.Phase = THttpPhase::Writing;
  c.Since = TClock::now();
  c.Deadline = c.Since + HttpWriteStallTimeout;
  fPending += c.Out.size();
  Reclaim(c.Id);
  return true;
}

// Replies waiting for slow readers past the bound: the most stalled go, never AKeep.
void THttpServer::Reclaim(std::uint64_t AKeep) {
  while (fPending > MaxHttpPendingBytes) {
    TConnection* stalled = nullptr;
    for (const auto& [id, c] : fConnections)
      if (id != AKeep && c->Phase == THttpPhase::Writing && (stalled == nullptr || c->Since < stalled->Since))
        stalled = c.get();
    if (stalled == nullptr) return;
    Close(stalled->Id);
  }
}

// Writes what the socket takes now; false on a broken connection.
bool THttpServer::Flush(TConnection& AConnection) {
  TConnection& c = AConnection;
  while (c.Sent < c.Out.size()) {
    const ssize_t count = ::send(c.Fd.Get(), c.Out.data() + c.Sent, c.Out.size() - c.Sent, MSG_NOSIGNAL);
    if (count > 0) {
      c.Sent += static_cast<std::size_t>(count);
      fPending -= static_cast<std::size_t>(count);
      c.Since = TClock::now();
      c.Deadline = c.Since + HttpWriteStallTimeout;
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

void THttpServer::Finished(TConnection& AConnection) {
  TConnection& c = AConnection;
  std::string().swap(c.Out);
  c.Sent = 0;
  c.Served = true;
  c.Since = TClock::now();
  if (c.CloseAfter) {
    ::shutdown(c.Fd.Get(), SHUT_WR);
    c.Phase = THttpPhase::Draining;
    c.Deadline = c.Since + kLinger;
  } else {
    c.Phase = THttpPhase::Reading;
    c.Deadline = c.Since + HttpRequestTimeout;
  }
  Watch(c, EPOLLIN);
}

// Closes what passed its deadline; the next deadline, or max() when there is none.
THttpServer::TClock::time_point THttpServer::Sweep() {
  const TClock::time_point now = TClock::now();
  TClock::time_point next = TClock::time_point::max();
  if (!fAccepting) {
    if (now >= fResumeAccepting) {
      epoll_event listen{EPOLLIN, {.u64 = kListenId}};
      fAccepting = ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fListen, &listen) == 0;
      if (!fAccepting) fResumeAccepting = now + kAcceptRest;
    }
    if (!fAccepting) next = fResumeAccepting;
  }
  std::vector<std::uint64_t> late;
  for (const auto& [id, c] : fConnections) {
    if (c->Deadline <= now) {
      late.push_back(id);
    } else {
      next = std::min(next, c->Deadline);
    }
  }
  for (const std::uint64_t id : late) Close(id);
  return next;
}
