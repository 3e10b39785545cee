#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "MacQuitProbe.h"

namespace {

constexpr int Devices = 100;

// Lookups that outlast any test: whatever waited for them would never end.
std::string NeverAnswers(const std::string&) {
  std::this_thread::sleep_for(std::chrono::hours(1));
  return {};
}

}  // namespace

TEST(MacThreadQuit, EndsAtOnceWithLookupsPending) {
  const quitprobe::TOutcome outcome = quitprobe::RunProcess(std::to_string(Devices));
  EXPECT_EQ(outcome.Pending, Devices);
  ASSERT_TRUE(outcome.Exited) << "the program waited for its lookups";
  ASSERT_TRUE(WIFEXITED(outcome.Status)) << "ended by signal " << WTERMSIG(outcome.Status);
  EXPECT_EQ(WEXITSTATUS(outcome.Status), 0);
  EXPECT_LT(outcome.SecondsToExit, quitprobe::ExitSeconds);
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], quitprobe::QuitProbeArgument) == 0)
    return quitprobe::Run(std::stoi(argv[2]), NeverAnswers);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
