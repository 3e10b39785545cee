// Loads any bytes as the settings file. Whatever loads must save and load back to the same
// values; whatever fails must fail with a message and with the file kept aside.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "uSettings.h"

namespace {

// In memory where possible: every successful load is saved, and a save ends in fsync.
QString TemporaryRoot() {
  // QTemporaryDir replaces the trailing XXXXXX with a unique suffix, so fuzz processes running
  // side by side do not share a folder.
  return QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/fuzz_settings_load-XXXXXX") : QString();
}

// Dir stays declared before Path and Copy: members are initialised in declaration order, and both
// paths are built from the folder's name. Window owns the widget, while Form is a plain pointer to
// it, kept because TSettings is given the address of such a pointer.
struct TFuzzPlace {
  QTemporaryDir Dir{TemporaryRoot()};
  QString Path = Dir.filePath("Settings.xml");
  QString Copy = Dir.filePath("Saved.xml");
  std::unique_ptr<QWidget> Window;
  QWidget* Form = nullptr;
};

// Made once by LLVMFuzzerInitialize and shared by every input, so each run has to leave the folder
// fit for the next one.
TFuzzPlace* Place = nullptr;

[[noreturn]] void Fail(const char* AWhat) {
  std::fprintf(stderr, "fuzz_settings_load: %s\n", AWhat);
  std::abort();
}

// Truncation matters because the previous, perhaps longer, input may still be in the file. A short
// write counts as a failure too.
void WriteFile(const QString& APath, const uint8_t* AData, size_t ASize) {
  QFile file(APath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(reinterpret_cast<const char*>(AData), static_cast<qint64>(ASize)) != static_cast<qint64>(ASize))
    Fail("cannot write the input file");
}

// The scan states come as separate arguments because each TSettings was handed a pointer to a
// variable of the caller. The counts are compared before the loop, which indexes both lists with
// the bound of the first.
void ExpectSameValues(const TSettings& A, const TSettings& B, TPingStatus AStatus, TPingStatus BStatus) {
  const TKelvaroFormState& a = A.MainFormPos;
  const TKelvaroFormState& b = B.MainFormPos;
  if (A.PingTimeout() != B.PingTimeout() || A.ScanInterval() != B.ScanInterval() || AStatus != BStatus)
    Fail("timings or the scan state changed on a round trip");
  if (a.Top != b.Top || a.Left != b.Left || a.Height != b.Height || a.Width != b.Width || a.Open != b.Open ||
      a.Maximised != b.Maximised)
    Fail("the window state changed on a round trip");
  if (A.PingList.Count() != B.PingList.Count()) Fail("the device count changed on a round trip");
  for (std::int32_t i = 0; i < A.PingList.Count(); ++i)
    if (A.PingList.GetItem(i)->IP != B.PingList.GetItem(i)->IP || A.PingList.GetItem(i)->Name() != B.PingList.GetItem(i)->Name())
      Fail("a device changed on a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Set before the application object is made, since Qt picks its platform plugin while
  // constructing it.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication application(*argc, *argv);
  Place = new TFuzzPlace;
  if (!Place->Dir.isValid()) Fail("no temporary folder");
  Place->Window = std::make_unique<QWidget>();
  Place->Window->setObjectName("fmMain");
  Place->Form = Place->Window.get();
  // Removes the temporary folder at exit, before the application object goes.
  std::atexit([] { delete Place; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  WriteFile(Place->Path, Data, Size);
  TPingStatus status = psStopped;
  TSettings settings(&status, &Place->Form);
  settings.FileName = Place->Path;
  try {
    settings.Load();
  } catch (const ESettingsError& error) {
    if (QFile::exists(Place->Path)) Fail("a file that failed to load was not kept aside");
    if (std::string(error.what()).find("\nThe file was kept as ") == std::string::npos) Fail("the message does not say where the file went");
    // Files kept aside are deleted once checked, or they would pile up in the folder over many
    // failing inputs.
    for (const QString& bad : QDir(Place->Dir.path()).entryList({"Settings.xml.bad-*"}, QDir::Files))
      QFile::remove(Place->Dir.filePath(bad));
    return 0;
  }
  // The save goes to another name, so the second load can only read what Save wrote and not the
  // raw input. That load stands outside the try: an ESettingsError there escapes and ends the
  // process, which is how a saved file that cannot be read back shows up.
  settings.FileName = Place->Copy;
  settings.Save();
  TPingStatus statusAgain = psStopped;
  TSettings again(&statusAgain, &Place->Form);
  again.FileName = Place->Copy;
  again.Load();
  ExpectSameValues(settings, again, status, statusAgain);
  return 0;
}
