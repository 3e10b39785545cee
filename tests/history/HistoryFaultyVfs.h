// A SQLite VFS in front of the system's one, made the default of the process, so that the
// store's own connections go through it: its writes can be made to fail (a full disk, an I/O
// error) or to hang (a disk that stopped answering), and be let go again. Real files, real
// SQLite; only the answer of write() is the test's.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

class THistoryFaultyVfs {
 public:
  // Registers the VFS as the default on first use; the same one afterwards.
  static THistoryFaultyVfs& Install() {
    static THistoryFaultyVfs vfs;
    return vfs;
  }

  // Every write answers ACode from now on (SQLITE_FULL, SQLITE_IOERR_WRITE, ...); 0 lets them through.
  void FailWrites(int ACode) {
    std::lock_guard lock(fMutex);
    fFailCode = ACode;
  }
  // Every read takes this long more (a slow disk); 0 for none.
  void SlowReads(std::chrono::milliseconds ADelay) {
    std::lock_guard lock(fMutex);
    fReadDelay = ADelay;
  }
  // Writes wait (at most kLongestStall) until Stall(false).
  void Stall(bool AStall) {
    {
      std::lock_guard lock(fMutex);
      fStall = AStall;
    }
    fChanged.notify_all();
  }
  // Waits at most ATimeout until AAtLeast writes were held by Stall or refused by FailWrites.
  bool WaitForHeldWrites(int AAtLeast, std::chrono::seconds ATimeout = std::chrono::seconds(30)) {
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, ATimeout, [&] { return fHeldWrites >= AAtLeast; });
  }
  int HeldWrites() {
    std::lock_guard lock(fMutex);
    return fHeldWrites;
  }
  bool WaitForNoOpenFiles(std::chrono::seconds ATimeout = std::chrono::seconds(30)) {
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, ATimeout, [&] { return fOpenFiles == 0; });
  }
  void Reset() {
    Stall(false);
    std::lock_guard lock(fMutex);
    fFailCode = 0;
    fHeldWrites = 0;
    fReadDelay = {};
  }

 private:
  static constexpr std::chrono::seconds kLongestStall{120};  // a test that forgets to let go still ends

  struct TFile {
    sqlite3_file Base;
    sqlite3_file* Real;
  };

  THistoryFaultyVfs() {
    fReal = sqlite3_vfs_find(nullptr);
    fVfs.iVersion = 2;
    fVfs.szOsFile = static_cast<int>(sizeof(TFile)) + fReal->szOsFile;
    fVfs.mxPathname = fReal->mxPathname;
    fVfs.zName = "ostavel-faulty";
    fVfs.pAppData = this;
    fVfs.xOpen = &Open;
    fVfs.xDelete = [](sqlite3_vfs*, const char* n, int s) { return Real()->xDelete(Real(), n, s); };
    fVfs.xAccess = [](sqlite3_vfs*, const char* n, int f, int* o) { return Real()->xAccess(Real(), n, f, o); };
    fVfs.xFullPathname = [](sqlite3_vfs*, const char* n, int k, char* o) {
      return Real()->xFullPathname(Real(), n, k, o);
    };
    fVfs.xDlOpen = [](sqlite3_vfs*, const char* n) { return Real()->xDlOpen(Real(), n); };
    fVfs.xDlError = [](sqlite3_vfs*, int k, char* o) { Real()->xDlError(Real(), k, o); };
    fVfs.xDlSym = [](sqlite3_vfs*, void* h, const char* s) { return Real()->xDlSym(Real(), h, s); };
    fVfs.xDlClose = [](sqlite3_vfs*, void* h) { Real()->xDlClose(Real(), h); };
    fVfs.xRandomness = [](sqlite3_vfs*, int k, char* o) { return Real()->xRandomness(Real(), k, o); };
    fVfs.xSleep = [](sqlite3_vfs*, int us) { return Real()->xSleep(Real(), us); };
    fVfs.xCurrentTime = [](sqlite3_vfs*, double* o) { return Real()->xCurrentTime(Real(), o); };
    fVfs.xGetLastError = [](sqlite3_vfs*, int k, char* o) { return Real()->xGetLastError(Real(), k, o); };
    fVfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* o) { return Real()->xCurrentTimeInt64(Real(), o); };
    std::memset(&fMethods, 0, sizeof fMethods);
    sqlite3_vfs_register(&fVfs, 1);
  }

  static THistoryFaultyVfs& Self() { return Install(); }
  static sqlite3_vfs* Real() { return Self().fReal; }
  static sqlite3_file* RealOf(sqlite3_file* AFile) { return reinterpret_cast<TFile*>(AFile)->Real; }

  static int Open(sqlite3_vfs*, sqlite3_filename AName, sqlite3_file* AFile, int AFlags, int* AOutFlags) {
    auto* file = reinterpret_cast<TFile*>(AFile);
    file->Base.pMethods = nullptr;
    file->Real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = Real()->xOpen(Real(), AName, file->Real, AFlags, AOutFlags);
    if (rc != SQLITE_OK || !file->Real->pMethods) return rc;
    THistoryFaultyVfs& self = Self();
    std::lock_guard lock(self.fMutex);
    if (self.fMethods.iVersion == 0) self.MakeMethods(file->Real->pMethods);
    file->Base.pMethods = &self.fMethods;
    ++self.fOpenFiles;
    return rc;
  }

  void MakeMethods(const sqlite3_io_methods* AReal) {
    fRealMethods = AReal;
    fMethods.iVersion = AReal->iVersion < 3 ? AReal->iVersion : 3;
    fMethods.xClose = [](sqlite3_file* f) {
      const int rc = RealOf(f)->pMethods->xClose(RealOf(f));
      THistoryFaultyVfs& self = Self();
      {
        std::lock_guard lock(self.fMutex);
        --self.fOpenFiles;
      }
      self.fChanged.notify_all();
      return rc;
    };
    fMethods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      std::chrono::milliseconds delay{};
      {
        std::lock_guard lock(Self().fMutex);
        delay = Self().fReadDelay;
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      return RealOf(f)->pMethods->xRead(RealOf(f), b, n, o);
    };
    fMethods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      const int fault = Self().Fault();
      return fault != SQLITE_OK ? fault : RealOf(f)->pMethods->xWrite(RealOf(f), b, n, o);
    };
    fMethods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return RealOf(f)->pMethods->xTruncate(RealOf(f), n); };
    fMethods.xSync = [](sqlite3_file* f, int k) { return RealOf(f)->pMethods->xSync(RealOf(f), k); };
    fMethods.xFileSize = [](sqlite3_file* f, sqlite3_int64* o) { return RealOf(f)->pMethods->xFileSize(RealOf(f), o); };
    fMethods.xLock = [](sqlite3_file* f, int k) { return RealOf(f)->pMethods->xLock(RealOf(f), k); };
    fMethods.xUnlock = [](sqlite3_file* f, int k) { return RealOf(f)->pMethods->xUnlock(RealOf(f), k); };
    fMethods.xCheckReservedLock = [](sqlite3_file* f, int* o) {
      return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), o);
    };
    fMethods.xFileControl = [](sqlite3_file* f, int op, void* a) {
      return RealOf(f)->pMethods->xFileControl(RealOf(f), op, a);
    };
    fMethods.xSectorSize = [](sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); };
    fMethods.xDeviceCharacteristics = [](sqlite3_file* f) {
      return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f));
    };
    if (fMethods.iVersion < 2) return;
    fMethods.xShmMap = [](sqlite3_file* f, int p, int s, int e, void volatile** o) {
      return RealOf(f)->pMethods->xShmMap(RealOf(f), p, s, e, o);
    };
    fMethods.xShmLock = [](sqlite3_file* f, int o, int n, int k) { return RealOf(f)->pMethods->xShmLock(RealOf(f), o, n, k); };
    fMethods.xShmBarrier = [](sqlite3_file* f) { RealOf(f)->pMethods->xShmBarrier(RealOf(f)); };
    fMethods.xShmUnmap = [](sqlite3_file* f, int d) { return RealOf(f)->pMethods->xShmUnmap(RealOf(f), d); };
    if (fMethods.iVersion < 3) return;
    // No memory-mapped reads or writes: every write goes through xWrite.
    fMethods.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** o) {
      *o = nullptr;
      return SQLITE_OK;
    };
    fMethods.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
  }

  // What a write answers now, after waiting while writes are stalled.
  int Fault() {
    std::unique_lock lock(fMutex);
    if (fStall) {
      ++fHeldWrites;
      fChanged.notify_all();
      fChanged.wait_for(lock, kLongestStall, [&] { return !fStall; });
    }
    if (fFailCode != SQLITE_OK) {
      ++fHeldWrites;
      fChanged.notify_all();
    }
    return fFailCode;
  }

  sqlite3_vfs* fReal = nullptr;
  sqlite3_vfs fVfs{};
  sqlite3_io_methods fMethods{};
  const sqlite3_io_methods* fRealMethods = nullptr;
  std::mutex fMutex;
  std::condition_variable fChanged;
  int fFailCode = SQLITE_OK;
  bool fStall = false;
  int fHeldWrites = 0;
  int fOpenFiles = 0;
  std::chrono::milliseconds fReadDelay{};
};
