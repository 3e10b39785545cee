// Looks host names up for the prober on a few threads of their own (at most kThreads, started
// as names come), so that a slow lookup never holds up the requests to addresses, and a name
// whose server never answers holds up no other name beyond the threads it occupies.
//
// The threads are detached: the resolver's end never waits for a lookup under way. Such a
// lookup finishes on its own thread and its answer is dropped. Everything a lookup thread
// touches lives in a shared state that the last user frees, and the wake is unset, under the
// state's lock, before the resolver is gone; a lookup never uses the socket layer's instance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IdStack.h"

class TProbeResolver {
 public:
  static constexpr int kThreads = 4;

  struct TAnswer {
    std::uint64_t Key = 0;
    bool Found = false;
    std::string Text;  // the address text, or the text of the lookup's exception
    TIdIPVersion IPVersion = Id_IPv4;  // the family of the address found
  };

  // AWake is called on a lookup thread whenever an answer is ready, never after the destructor.
  explicit TProbeResolver(std::function<void()> AWake);
  // Never waits: questions not yet taken are dropped, lookups under way end on their own.
  ~TProbeResolver();
  TProbeResolver(const TProbeResolver&) = delete;
  TProbeResolver& operator=(const TProbeResolver&) = delete;

  // With AIPv6Fallback (and AIPVersion Id_IPv4) a name without an IPv4 address answers its IPv6 one.
  void Ask(std::uint64_t AKey, const std::string& AHost, TIdIPVersion AIPVersion, bool AIPv6Fallback = false);
  // Forgets the question AKey if it is still waiting; an answer already given stays.
  void Forget(std::uint64_t AKey);
  std::vector<TAnswer> TakeAnswers();

  // The lookup of a host name as the echo client's ResolveHost makes it (the first address of
  // the family), with its texts: what a lookup thread runs. With AIPv6Fallback both families are
  // asked for, and the first IPv4 address wins over any IPv6 one.
  static TAnswer Lookup(std::uint64_t AKey, const std::string& AHost, TIdIPVersion AIPVersion,
                        bool AIPv6Fallback = false);
  // The failure of a lookup that did not answer within its request's time-out.
  static std::string TimedOutText();

 private:
  struct TShared;
  static void Run(const std::shared_ptr<TShared>& AShared);

  std::shared_ptr<TShared> FShared;
};
