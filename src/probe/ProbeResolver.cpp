#include "ProbeResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "IdException.h"

struct TProbeResolver::TShared {
  struct TQuestion {
    std::uint64_t Key;
    std::string Host;
    TIdIPVersion IPVersion;
    bool IPv6Fallback;
  };
  std::mutex Lock;
  std::condition_variable Asked;
  std::deque<TQuestion> Questions;
  std::vector<TAnswer> Answers;
  std::function<void()> Wake;  // unset by the destructor
  bool Stop = false;
  int Threads = 0;
  int Idle = 0;  // threads waiting for a question
};

TProbeResolver::TProbeResolver(std::function<void()> AWake) : FShared(std::make_shared<TShared>()) {
  FShared->Wake = std::move(AWake);
}

TProbeResolver::~TProbeResolver() {
  {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->Stop = true;
    FShared->Wake = nullptr;
    FShared->Questions.clear();
  }
  FShared->Asked.notify_all();
}

void TProbeResolver::Ask(std::uint64_t AKey, const std::string& AHost, TIdIPVersion AIPVersion, bool AIPv6Fallback) {
  TShared& shared = *FShared;
  std::unique_lock<std::mutex> lock(shared.Lock);
  shared.Questions.push_back({AKey, AHost, AIPVersion, AIPv6Fallback});
  if (shared.Questions.size() > std::size_t(shared.Idle) && shared.Threads < kThreads) {
    try {
      std::thread([state = FShared] { Run(state); }).detach();
      ++shared.Threads;
    } catch (const std::system_error& error) {
      // No thread to be had: with none at all the question is answered at once, else it waits
      // for one of those there are.
      if (shared.Threads == 0) {
        shared.Questions.pop_back();
        shared.Answers.push_back({AKey, false, EIdSocketError(error.code().value(), error.what()).what()});
        if (shared.Wake) shared.Wake();
        return;
      }
    }
  }
  lock.unlock();
  shared.Asked.notify_one();
}

void TProbeResolver::Forget(std::uint64_t AKey) {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  std::erase_if(FShared->Questions, [AKey](const TShared::TQuestion& AQuestion) { return AQuestion.Key == AKey; });
}

std::vector<TProbeResolver::TAnswer> TProbeResolver::TakeAnswers() {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  std::vector<TAnswer> answers;
  answers.swap(FShared->Answers);
  return answers;
}

void TProbeResolver::Run(const std::shared_ptr<TShared>& AShared) {
  TShared& shared = *AShared;
  std::unique_lock<std::mutex> lock(shared.Lock);
  for (;;) {
    ++shared.Idle;
    shared.Asked.wait(lock, [&] { return shared.Stop || !shared.Questions.empty(); });
    --shared.Idle;
    if (shared.Stop) break;
    const TShared::TQuestion question = std::move(shared.Questions.front());
    shared.Questions.pop_front();
    lock.unlock();
    TAnswer answer = Lookup(question.Key, question.Host, question.IPVersion, question.IPv6Fallback);
    lock.lock();
    if (shared.Stop) break;
    shared.Answers.push_back(std::move(answer));
    // Under the lock: the destructor unsets the wake under it, so none comes after.
    if (shared.Wake) shared.Wake();
  }
  --shared.Threads;
}

TProbeResolver::TAnswer TProbeResolver::Lookup(std::uint64_t AKey, const std::string& AHost, TIdIPVersion AIPVersion,
                                              bool AIPv6Fallback) {
  TAnswer answer{AKey, false, {}, AIPVersion};
  const bool either = AIPv6Fallback && AIPVersion == Id_IPv4;
  addrinfo hints{};
  hints.ai_family = either ? AF_UNSPEC : AIPVersion == Id_IPv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // International domain names go to the lookup in their ASCII form, as a desktop user expects.
  hints.ai_flags = AI_IDN;
  addrinfo* found = nullptr;
  const int result = AHost.empty() || AHost.find('\0') != std::string::npos
                         ? EAI_NONAME
                         : ::getaddrinfo(AHost.c_str(), nullptr, &hints, &found);
  if (result != 0) {
    answer.Text = EIdSocketError(result, TIdStack::LookupErrorText(result)).what();
    return answer;
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  // An IPv4 address, wherever it stands in the list, is pinged as before; IPv6 only without one.
  const addrinfo* chosen = nullptr;
  for (const addrinfo* item = found; item != nullptr; item = item->ai_next) {
    if (item->ai_family == AF_INET && AIPVersion == Id_IPv4) {
      chosen = item;
      break;
    }
    if (item->ai_family == AF_INET6 && (AIPVersion == Id_IPv6 || either) && chosen == nullptr) chosen = item;
  }
  if (chosen == nullptr) {
    answer.Text = EIdSocketError(EAI_NONAME, TIdStack::LookupErrorText(EAI_NONAME)).what();
    return answer;
  }
  if (chosen->ai_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr, text, sizeof text);
    answer.Text = text;
    answer.IPVersion = Id_IPv4;
  } else {
    // A link-local address keeps its zone: without it the kernel cannot tell the link.
    const auto* address = reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr);
    answer.Text = TIdStack::IPv6Text(address->sin6_addr, address->sin6_scope_id);
    answer.IPVersion = Id_IPv6;
  }
  answer.Found = true;
  return answer;
}

std::string TProbeResolver::TimedOutText() {
  // What the lookup itself says when its servers do not answer in time.
  return EIdSocketError(EAI_AGAIN, TIdStack::LookupErrorText(EAI_AGAIN)).what();
}
