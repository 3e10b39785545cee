// Hostile texts for Add Many: a 100 KB name over a /16, a name of 1,000 characters over a /16,
// a 10 MB single-line paste (as read, and through the dialog's Preview), and CSV files of
// commas of 64 MB and just under the 8 MB bound. For each: the time to its refusal and the
// growth of the peak resident memory while it is read (VmHWM after, less VmRSS before; freed
// memory is returned first and the peak is reset through /proc/self/clear_refs). Prints one line a case, RUNS times
// (default 3). Offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "uAddManyDialog.h"
#include "uAddressLines.h"
#include "uCsvFile.h"
#include "uPasteBox.h"

namespace {

// A field of /proc/self/status in kB.
long StatusKb(const char* AField) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray field = QByteArray(AField) + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').first().toLong();
  return -1;
}

void ResetPeak() {
  malloc_trim(0);  // what earlier cases freed goes back, so that it is not reused unseen
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// Runs AWork and prints its time and peak memory growth, with what it answered.
void Measure(const char* ACase, const std::function<QString()>& AWork) {
  ResetPeak();
  const long before = StatusKb("VmRSS");
  QElapsedTimer timer;
  timer.start();
  const QString answer = AWork();
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  const long grown = StatusKb("VmHWM") - before;
  std::printf("%-34s %8.1f ms  peak +%6.1f MB  %s\n", ACase, ms, static_cast<double>(grown) / 1024.0,
              qPrintable(answer.left(110)));
}

QString Refusal(const TAddManyPreview& APreview) {
  if (!APreview.Refusal.isEmpty()) return APreview.Refusal;
  if (!APreview.Unreadable.empty())
    return QStringLiteral("line %1 unreadable: %2").arg(APreview.Unreadable[0].Line).arg(APreview.Unreadable[0].Reason);
  return QStringLiteral("%1 devices").arg(APreview.Devices.size());
}

QString Pasted(const QString& AText) { return Refusal(BuildAddManyPreview(ReadAddressLines(AText), {})); }

void WriteCommas(const QString& APath, qint64 ASize) {
  QFile file(APath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  const QByteArray chunk(1 << 20, ',');
  for (qint64 left = ASize; left > 0; left -= chunk.size()) file.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
}

// The dialog's Preview of a text already in its box, to the refusal shown.
QString DialogPreview(QApplication& AApp, TfmAddMany& ADialog) {
  bool shown = false;
  const auto connection = QObject::connect(&ADialog, &TfmAddMany::PreviewShown, [&] { shown = true; });
  ADialog.btPreview->click();
  while (!shown) AApp.processEvents(QEventLoop::WaitForMoreEvents);
  QObject::disconnect(connection);
  return ADialog.lbSummary->text();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  QTemporaryDir dir;
  const QString big = dir.filePath(QStringLiteral("commas-64MB.csv"));
  const QString bound = dir.filePath(QStringLiteral("commas-8MB.csv"));
  WriteCommas(big, 64 * 1024 * 1024);
  WriteCommas(bound, MaxCsvBytes);
  const QString longName = QString(100 * 1024, u'n') + QStringLiteral(", 10.0.0.0/16\n");
  const QString budgetName = QString(1000, u'n') + QStringLiteral(", 10.0.0.0/16\n");
  const QString tenMegabytes(10 * 1024 * 1024, u'a');
  TfmAddMany dialog({});
  dialog.edLines->setPlainText(tenMegabytes);
  for (int run = 1; run <= runs; ++run) {
    std::printf("run %d\n", run);
    Measure("100 KB name x /16, read", [&] { return Pasted(longName); });
    Measure("1,000-char name x /16, read", [&] { return Pasted(budgetName); });
    Measure("10 MB single line, read", [&] { return Pasted(tenMegabytes); });
    Measure("10 MB single line, dialog Preview", [&] { return DialogPreview(app, dialog); });
    Measure("64 MB CSV of commas, import", [&] { return Refusal(ReadImportFile(big, {})); });
    Measure("8 MB CSV of commas, import", [&] { return Refusal(ReadImportFile(bound, {})); });
  }
  return 0;
}
