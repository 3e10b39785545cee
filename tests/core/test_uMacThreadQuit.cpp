#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "MacThreadTesting.h"

namespace {

// Lookups that outlast any test: whatever waited for them would never end.
std::string NeverAnswers(const std::string&) {
  std::this_thread::sleep_for(std::chrono::hours(1));
  return {};
}

}  // namespace

TEST(MacThreadQuit, EndsAtOnceWithLookupsPending) { mactest::ExpectQuitWithoutWaiting(100); }

int main(int argc, char** argv) { return mactest::Main(argc, argv, NeverAnswers); }
