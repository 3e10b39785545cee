// Looks host names up for the prober on a thread of its own, started at the first name, so that
// a slow lookup never holds up the requests to addresses. Lookups run one after another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IdStack.h"

class TProbeResolver {
 public:
  struct TAnswer {
    std::uint64_t Key = 0;
    bool Found = false;
    std::string Text;  // the address text, or the text of the lookup's exception
  };

  // AWake is called on the resolver's thread whenever an answer is ready.
  explicit TProbeResolver(std::function<void()> AWake);
  // Waits for the lookup under way, if any; the rest are dropped.
  ~TProbeResolver();
  TProbeResolver(const TProbeResolver&) = delete;
  TProbeResolver& operator=(const TProbeResolver&) = delete;

  void Ask(std::uint64_t AKey, const std::string& AHost, TIdIPVersion AIPVersion);
  // Forgets the question AKey if it is still waiting; an answer already given stays.
  void Forget(std::uint64_t AKey);
  std::vector<TAnswer> TakeAnswers();

 private:
  struct TQuestion {
    std::uint64_t Key;
    std::string Host;
    TIdIPVersion IPVersion;
  };
  void Run();

  std::function<void()> FWake;
  std::mutex FLock;
  std::condition_variable FAsked;
  std::deque<TQuestion> FQuestions;
  std::vector<TAnswer> FAnswers;
  bool FStop = false;
  std::thread FThread;
};
