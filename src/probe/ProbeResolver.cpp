#include "ProbeResolver.h"

#include <algorithm>

TProbeResolver::TProbeResolver(std::function<void()> AWake) : FWake(std::move(AWake)) {}

TProbeResolver::~TProbeResolver() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FAsked.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TProbeResolver::Ask(std::uint64_t AKey, const std::string& AHost, TIdIPVersion AIPVersion) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQuestions.push_back({AKey, AHost, AIPVersion});
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }
  FAsked.notify_one();
}

void TProbeResolver::Forget(std::uint64_t AKey) {
  std::lock_guard<std::mutex> lock(FLock);
  std::erase_if(FQuestions, [AKey](const TQuestion& AQuestion) { return AQuestion.Key == AKey; });
}

std::vector<TProbeResolver::TAnswer> TProbeResolver::TakeAnswers() {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TAnswer> answers;
  answers.swap(FAnswers);
  return answers;
}

void TProbeResolver::Run() {
  // The prober that owns this resolver holds the socket layer's registration meanwhile.
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FAsked.wait(lock, [this] { return FStop || !FQuestions.empty(); });
    if (FStop) return;
    const TQuestion question = FQuestions.front();
    FQuestions.pop_front();
    lock.unlock();
    TAnswer answer{question.Key, false, {}};
    try {
      answer.Text = TIdStack::Instance().ResolveHost(question.Host, question.IPVersion);
      answer.Found = true;
    } catch (const EIdException& error) {
      answer.Text = error.what();
    }
    lock.lock();
    FAnswers.push_back(std::move(answer));
    lock.unlock();
    FWake();
    lock.lock();
  }
}
