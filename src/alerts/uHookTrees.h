// Everything a command hook run started, found and ended as a whole, whatever it did to escape
// its process group: a child that calls setsid() or double-forks is still a descendant. From
// the first run on, this process is a child subreaper (PR_SET_CHILD_SUBREAPER), so what a run
// leaves behind when its parent ends comes to us instead of to init; a run's tree is its program and every
// process whose parent is in the tree, plus the children that came to us carrying the run's
// mark in their environment (kMarkName). A tree is followed with a sweep of /proc every
// kSweepMs while any lives: what came to us and ended is reaped here, by pid, and nothing else
// is (the program itself stays QProcess's to wait for, and so does any other child of this
// process). At its deadline, or when this object goes, a tree is stopped (SIGSTOP, again until
// nothing new appears, so that nothing forks away during the kill) and killed.
//
// Being a subreaper, we also take in the orphans of anything else this process starts (the
// browser's launcher, say). Those are reaped too once they end, if QProcess holds no pidfd of
// them (so they are not a QProcess's child) and they have waited a sweep (so not another
// part's child about to be waited for); without pidfds (kernels before 5.3) they are left.
//
// Why not a cgroup of its own per run: it needs a writable, delegated cgroup v2 tree, which a
// desktop session has only sometimes and a container rarely; the subreaper works on any Linux
// since 3.4. A run whose descendant both leaves the tree before a sweep saw it and clears its
// environment is not found; nor is anything left once this process is killed itself (SIGKILL).
#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QTimer>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "uProcessList.h"

class THookTrees {
 public:
  static constexpr const char* kMarkName = "OSTAVEL_RUN";
  static constexpr int kSweepMs = 200;
  // A killed tree dies at once; this only bounds one stuck in the kernel, at our end.
  static constexpr int kReapMs = 1000;
  // A tree is followed this long after its program ended even while nothing of it is seen: a
  // child that came to us in the middle of an execve() shows its mark only once that is done.
  static constexpr int kSettleMs = 1000;
  // How often orphans of other parts are looked for while no run is followed.
  static constexpr int kStraySweepMs = 5000;

  THookTrees();
  // Kills every tree still followed and reaps what of it comes to us, for at most kReapMs.
  ~THookTrees();
  THookTrees(const THookTrees&) = delete;
  THookTrees& operator=(const THookTrees&) = delete;

  // A value of kMarkName no other run of this process has had.
  static std::string NewMark();

  // Follows the run whose program is ARoot (our child, started with kMarkName=AMark in its
  // environment) until its tree is empty; kills what is left of it at ADeadline.
  void Follow(std::uint64_t ARunId, const std::string& AMark, pid_t ARoot, QDeadlineTimer ADeadline);
  // The program has ended and QProcess has waited for it; the rest of its tree is still followed.
  void ProgramEnded(std::uint64_t ARunId);
  void Kill(std::uint64_t ARunId);
  // Every tree, at once; what comes to us of them is reaped by the destructor.
  void KillAll();

  // Processes followed now (programs included), as of the last sweep.
  int Processes() const;
  bool Subreaper() const { return fSubreaper; }  // since the first run

 private:
  struct TTree {
    std::uint64_t RunId = 0;
    std::string Mark;  // NAME=value, as in /proc/<pid>/environ
    TProcessEntry Program;  // Pid 0 once it ended
    std::map<pid_t, std::uint64_t> Members;  // pid -> start ticks; the program not among them
    QDeadlineTimer Deadline;
    QDeadlineTimer Settled{QDeadlineTimer::Forever};  // runs from the program's end
  };

  void Sweep();
  // Adds to each tree what descends from it or carries its mark; drops what is gone.
  void Grow(const std::vector<TProcessEntry>& AList);
  void Reap(const std::vector<TProcessEntry>& AList);
  // Kills each tree that still runs past its deadline (every one, once we are closing).
  void KillOverdue(const std::vector<TProcessEntry>& AList);
  void ProgramGone(TTree& ATree);
  void ReapStrays(const std::vector<TProcessEntry>& AList);
  void BecomeSubreaper(pid_t AProgram);
  void Stop(TTree& ATree);
  void KillTree(TTree& ATree);
  void ForgetEmpty();
  TTree* Find(std::uint64_t ARunId);

  pid_t fOwnPid;
  bool fSubreaper = false;
  bool fClosing = false;
  bool fPidfdsTell = false;  // QProcess holds a pidfd of each of its children
  std::set<pid_t> fStrays;   // zombie children of ours, not followed, seen by the last sweep
  // A child of ours whose environment could not be read in the last sweep: maybe one of ours.
  bool fUnsure = false;
  std::vector<TTree> fTrees;
  QTimer fSweep;
};
