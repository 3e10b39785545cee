// The endpoint's HTTP/1.x server: one thread, epoll, non-blocking sockets. No client can hold
// it up: a request must come whole within a few seconds of its connection (or of the reply
// before it, with keep-alive), its head is bounded, the connections are capped overall and per
// peer, and at a cap the oldest idle or half-sent connection goes so a fresh one is always
// taken. A reply is made whole first and then written as the client reads; one that stops
// reading is dropped when it makes no progress for a while or when replies waiting to be
// read take too much memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "uMetricsReply.h"
#include "uUniqueFd.h"

// The bounds the README states.
inline constexpr std::size_t MaxHttpConnections = 512;
inline constexpr std::size_t MaxHttpConnectionsPerPeer = 256;
inline constexpr std::chrono::seconds HttpRequestTimeout{3};
inline constexpr std::chrono::seconds HttpWriteStallTimeout{10};
inline constexpr std::size_t MaxHttpPendingBytes = std::size_t{64} << 20;

class THttpServer {
 public:
  // Makes the reply to a request; AGoOn turns false when the server stops.
  using THandler = std::function<THttpAnswer(const THttpRequest& ARequest, const std::function<bool()>& AGoOn)>;

  // Serves AListen, a non-blocking listening socket that stays the caller's (closed after the
  // server), on a thread of its own. Raises std::system_error when the thread or its
  // descriptors cannot be made.
  THttpServer(int AListen, THandler AHandler);
  // Stops at once: the reply being made is abandoned, every connection closed.
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

 private:
  using TClock = std::chrono::steady_clock;
  struct TConnection;

  void Run();
  void Turn();
  void Accept();
  void Admit(int AFd, std::string APeer);
  bool MakeRoom(const std::string* APeer);
  bool Pump(TConnection& AConnection);
  bool Read(TConnection& AConnection);
  bool Answer(TConnection& AConnection);
  bool Flush(TConnection& AConnection);
  void Finished(TConnection& AConnection);
  void Reclaim(std::uint64_t AKeep);
  void Watch(TConnection& AConnection, std::uint32_t AEvents);
  void Close(std::uint64_t AId);
  TClock::time_point Sweep();
  void PauseAccepting();

  const int fListen;
  TUniqueFd fEpoll;
  TUniqueFd fWake;
  THandler fHandler;
  std::atomic<bool> fStop{false};
  std::unordered_map<std::uint64_t, std::unique_ptr<TConnection>> fConnections;
  std::unordered_map<std::string, std::size_t> fPerPeer;
  std::vector<std::uint64_t> fReady;  // requests already read that wait for their turn
  std::uint64_t fNextId = 2;          // 0: the listener, 1: the wake-up
  std::size_t fPending = 0;           // reply bytes not yet sent, all connections
  bool fAccepting = true;
  TClock::time_point fResumeAccepting{};
  std::thread fThread;  // last: it starts when everything above is ready
};
