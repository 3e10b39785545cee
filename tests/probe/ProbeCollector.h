// Collects a prober's results as they come, on the prober's thread, for a test to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "TProber.h"

class ProbeCollector {
 public:
  TProber::TOnResult Callback() {
    return [this](const TProbeResult& AResult) {
      std::lock_guard<std::mutex> lock(FLock);
      FResults.push_back(AResult);
      FChanged.notify_all();
    };
  }
  // The results once ACount have come, or those there are after ALimitMs.
  std::vector<TProbeResult> Await(std::size_t ACount, int ALimitMs = 5000) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, std::chrono::milliseconds(ALimitMs), [&] { return FResults.size() >= ACount; });
    return FResults;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(FLock);
    return FResults.size();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TProbeResult> FResults;
};
