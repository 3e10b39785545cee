// The Add Many preview of a 65,536-address paste (one address a line; IPv6 ones, typed so
// that each is compressed to be compared, when the second argument is "ipv6"),
// and, while the dialog builds it on its worker, the longest the window's event loop goes
// without turning (a timer that asks to run every 5 ms measures the gaps). Prints both for
// RUNS runs (default 5) and their medians. Offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "uAddManyDialog.h"
#include "uPasteBox.h"

namespace {

QString Paste(bool AIPv6) {
  QString text;
  for (int i = 0; i < 65536; ++i)
    text += AIPv6 ? QStringLiteral("FD77:0::%1\n").arg(i, 4, 16, QChar(u'0'))
                  : QStringLiteral("10.%1.%2.%3\n").arg(i >> 16).arg((i >> 8) & 0xFF).arg(i & 0xFF);
  return text;
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const QString paste = Paste(argc > 2 && qstrcmp(argv[2], "ipv6") == 0);
  std::vector<double> previews, gaps;
  for (int run = 0; run < runs; ++run) {
    TfmAddMany dialog({});
    dialog.show();
    dialog.edLines->setPlainText(paste);
    QElapsedTimer sinceTick;
    double longestGap = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longestGap = std::max(longestGap, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
      sinceTick.restart();
    });
    bool shown = false;
    QObject::connect(&dialog, &TfmAddMany::PreviewShown, [&] { shown = true; });
    QElapsedTimer preview;
    tick.start();
    sinceTick.start();
    preview.start();
    dialog.btPreview->click();
    while (!shown) app.processEvents(QEventLoop::WaitForMoreEvents);
    const double previewMs = static_cast<double>(preview.nsecsElapsed()) / 1e6;
    tick.stop();
    previews.push_back(previewMs);
    gaps.push_back(longestGap);
    std::printf("run %d: preview %.1f ms (%d rows), longest event-loop gap %.1f ms\n", run + 1, previewMs,
                static_cast<int>(dialog.Preview().Devices.size()), longestGap);
  }
  std::printf("median: preview %.1f ms, longest gap %.1f ms\n", Median(previews), Median(gaps));
  return 0;
}
