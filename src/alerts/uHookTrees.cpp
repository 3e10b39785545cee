#include "uHookTrees.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <set>
#include <unordered_map>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Stopping repeats while new members appear (each round catches what forked during the
// last); a tree that still grows after this many is killed as far as it is known.
constexpr int kStopRounds = 20;
// Sweeps at our end while a child of ours could not be told ours or not.
constexpr int kUnsureRounds = 20;

struct TProcessIndex {
  explicit TProcessIndex(const std::vector<TProcessEntry>& AList) {
    for (const TProcessEntry& entry : AList) {
      ByPid.emplace(entry.Pid, entry);
      Children.emplace(entry.Parent, entry.Pid);
    }
  }
  bool Alive(pid_t APid, std::uint64_t AStartTicks) const {
    const auto it = ByPid.find(APid);
    return it != ByPid.end() && it->second.StartTicks == AStartTicks;
  }
  std::unordered_map<pid_t, TProcessEntry> ByPid;
  std::unordered_multimap<pid_t, pid_t> Children;
};

}  // namespace

THookTrees::THookTrees() : fOwnPid(::getpid()) {
  fSweep.setInterval(kSweepMs);
  QObject::connect(&fSweep, &QTimer::timeout, &fSweep, [this] { Sweep(); });
}

THookTrees::~THookTrees() {
  fClosing = true;
  const QDeadlineTimer limit(kReapMs);
  // Until all is reaped; a child caught in an execve() is looked at again, a little while.
  for (int round = 0; !limit.hasExpired(); ++round) {
    Sweep();
    if (Processes() == 0 && !(fUnsure && round < kUnsureRounds)) break;
    QThread::msleep(5);
  }
}

std::string THookTrees::NewMark() {
  static std::atomic<std::uint64_t> next{1};
  return std::to_string(::getpid()) + '.' + std::to_string(next++);
}

void THookTrees::Follow(std::uint64_t ARunId, const std::string& AMark, pid_t ARoot, QDeadlineTimer ADeadline) {
  TTree tree;
  tree.RunId = ARunId;
  tree.Mark = std::string(kMarkName) + '=' + AMark;
  tree.Deadline = ADeadline;
  if (const std::optional<TProcessEntry> program = ReadProcess(ARoot))
    tree.Program = *program;
  else
    ProgramGone(tree);
  fTrees.push_back(std::move(tree));
  BecomeSubreaper(ARoot);
  fSweep.start(kSweepMs);
}

// Only once a run needs it, so a process that never runs one takes in no orphans at all.
void THookTrees::BecomeSubreaper(pid_t AProgram) {
  if (!fSubreaper) fSubreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
  if (!fPidfdsTell) fPidfdsTell = PidfdProcesses().count(AProgram) > 0;
}

void THookTrees::ProgramEnded(std::uint64_t ARunId) {
  TTree* tree = Find(ARunId);
  if (!tree) return;
  ProgramGone(*tree);
  // What it left has come to us just now.
  Sweep();
}

void THookTrees::ProgramGone(TTree& ATree) {
  if (ATree.Program.Pid > 0 || ATree.Settled.isForever()) ATree.Settled = QDeadlineTimer(kSettleMs);
  ATree.Program.Pid = 0;
}

void THookTrees::Kill(std::uint64_t ARunId) {
  if (TTree* tree = Find(ARunId)) KillTree(*tree);
}

void THookTrees::KillAll() {
  for (TTree& tree : fTrees) KillTree(tree);
}

int THookTrees::Processes() const {
  int count = 0;
  for (const TTree& tree : fTrees) count += static_cast<int>(tree.Members.size()) + (tree.Program.Pid > 0 ? 1 : 0);
  return count;
}

THookTrees::TTree* THookTrees::Find(std::uint64_t ARunId) {
  const auto it = std::find_if(fTrees.begin(), fTrees.end(), [ARunId](const TTree& ATree) { return ATree.RunId == ARunId; });
  return it == fTrees.end() ? nullptr : &*it;
}

void THookTrees::Sweep() {
  const std::vector<TProcessEntry> list = ListProcesses();
  Grow(list);
  Reap(list);
  ReapStrays(list);
  KillOverdue(list);
  ForgetEmpty();
  if (!fTrees.empty())
    fSweep.setInterval(kSweepMs);
  else if (fPidfdsTell && !fClosing)
    fSweep.setInterval(kStraySweepMs);
  else
    fSweep.stop();
}

void THookTrees::ReapStrays(const std::vector<TProcessEntry>& AList) {
  if (!fPidfdsTell) return;
  std::set<pid_t> followed;
  for (const TTree& tree : fTrees) {
    followed.insert(tree.Program.Pid);
    for (const auto& member : tree.Members) followed.insert(member.first);
  }
  std::set<pid_t> zombies;
  for (const TProcessEntry& entry : AList)
    if (entry.Parent == fOwnPid && entry.State == 'Z' && !followed.count(entry.Pid)) zombies.insert(entry.Pid);
  std::set<pid_t> due;
  std::set_intersection(zombies.begin(), zombies.end(), fStrays.begin(), fStrays.end(), std::inserter(due, due.end()));
  if (!due.empty()) {
    const std::set<pid_t> held = PidfdProcesses();
    for (pid_t pid : due)
      if (!held.count(pid) && ::waitpid(pid, nullptr, WNOHANG) == pid) zombies.erase(pid);
  }
  fStrays = std::move(zombies);
}

void THookTrees::KillOverdue(const std::vector<TProcessEntry>& AList) {
  const TProcessIndex index(AList);
  auto running = [&](pid_t APid) {
    const auto it = index.ByPid.find(APid);
    return APid > 0 && it != index.ByPid.end() && it->second.State != 'Z';
  };
  // A tree whose program runs is killed by the run's own time-out (Kill), which tells the run
  // why it ended. Again for a tree killed before, should anything of it have escaped the kill
  // (it should not: it was stopped first) or been found only since.
  for (TTree& tree : fTrees) {
    const bool living = std::any_of(tree.Members.begin(), tree.Members.end(), [&](const auto& AMember) { return running(AMember.first); });
    if (fClosing ? living || running(tree.Program.Pid) : living && !running(tree.Program.Pid) && tree.Deadline.hasExpired())
      KillTree(tree);
  }
}

void THookTrees::Grow(const std::vector<TProcessEntry>& AList) {
  const TProcessIndex index(AList);
  std::set<pid_t> known;
  for (TTree& tree : fTrees) {
    if (tree.Program.Pid > 0 && !index.Alive(tree.Program.Pid, tree.Program.StartTicks)) ProgramGone(tree);
    std::erase_if(tree.Members, [&](const auto& AMember) { return !index.Alive(AMember.first, AMember.second); });
    if (tree.Program.Pid > 0) known.insert(tree.Program.Pid);
    for (const auto& member : tree.Members) known.insert(member.first);
  }
  // Our children that we did not start came from a tree whose member ended before a sweep saw
  // them; the mark tells which. The others are not ours to take (another part's QProcess).
  fUnsure = false;
  for (const TProcessEntry& entry : AList) {
    if (entry.Parent != fOwnPid || known.count(entry.Pid) || fTrees.empty()) continue;
    const std::optional<std::string> environment = ReadEnvironment(entry.Pid);
    if (!environment) continue;  // not ours to read: not started by us either
    if (environment->empty() && entry.State != 'Z') fUnsure = true;
    for (TTree& tree : fTrees) {
      if (!EnvironmentHolds(*environment, tree.Mark)) continue;
      tree.Members.emplace(entry.Pid, entry.StartTicks);
      known.insert(entry.Pid);
      break;
    }
  }
  for (TTree& tree : fTrees) {
    std::vector<pid_t> frontier;
    if (tree.Program.Pid > 0) frontier.push_back(tree.Program.Pid);
    for (const auto& member : tree.Members) frontier.push_back(member.first);
    while (!frontier.empty()) {
      const pid_t parent = frontier.back();
      frontier.pop_back();
      const auto [begin, end] = index.Children.equal_range(parent);
      for (auto it = begin; it != end; ++it) {
        const TProcessEntry& child = index.ByPid.at(it->second);
        if (!tree.Members.emplace(child.Pid, child.StartTicks).second) continue;
        frontier.push_back(child.Pid);
      }
    }
  }
}

void THookTrees::Reap(const std::vector<TProcessEntry>& AList) {
  const TProcessIndex index(AList);
  for (TTree& tree : fTrees) {
    std::erase_if(tree.Members, [&](const auto& AMember) {
      // Only what came to us: a member whose parent is in the tree is its parent's to wait for,
      // until that parent ends and it comes to us.
      const auto it = index.ByPid.find(AMember.first);
      if (it == index.ByPid.end() || it->second.Parent != fOwnPid) return false;
      return ::waitpid(AMember.first, nullptr, WNOHANG) == AMember.first;
    });
  }
}

void THookTrees::Stop(TTree& ATree) {
  std::set<pid_t> stopped;
  for (int round = 0; round < kStopRounds; ++round) {
    Grow(ListProcesses());
    bool added = false;
    auto stop = [&](const TProcessEntry& AEntry) {
      if (!stopped.insert(AEntry.Pid).second) return;
      added = true;
      SignalProcess(AEntry, SIGSTOP);
    };
    if (ATree.Program.Pid > 0) stop(ATree.Program);
    for (const auto& [pid, ticks] : ATree.Members) stop(TProcessEntry{pid, 0, '?', ticks});
    if (!added) break;
  }
}

void THookTrees::KillTree(TTree& ATree) {
  Stop(ATree);
  if (ATree.Program.Pid > 0) SignalProcess(ATree.Program, SIGKILL);
  for (const auto& [pid, ticks] : ATree.Members) SignalProcess(TProcessEntry{pid, 0, '?', ticks}, SIGKILL);
}

void THookTrees::ForgetEmpty() {
  std::erase_if(fTrees, [this](const TTree& ATree) {
    if (ATree.Program.Pid > 0 || !ATree.Members.empty()) return false;
    // The child in question may be of any tree: each is kept, up to its deadline.
    if (fUnsure) return !fClosing && ATree.Deadline.hasExpired();
    return fClosing || ATree.Settled.hasExpired() || ATree.Deadline.hasExpired();
  });
}
