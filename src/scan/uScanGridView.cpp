#include "uScanGridView.h"

QString ResolvedHint(const QString& AResolved) {
  return AResolved.isEmpty() ? QString() : QStringLiteral("Resolved to ") + AResolved;
}

void TScanGridView::Show(const TPingOutcomes& AOutcomes) {
  for (const TPingOutcome& outcome : AOutcomes) {
    const int row = fRows.RowOf(outcome.DeviceId);
    if (row == 0) continue;  // the device left the list
    fWindow.AddImageIdx(ColResult, row, outcome.Online ? ImgOnline : ImgOffline, haLeft, vaCenter);
    fWindow.SetCellHint(ColResult, row, outcome.Failure.Reason);
    // A list of addresses, the common case, has no address hints to set or take away.
    fAnyResolved = fAnyResolved || !outcome.Resolved.isEmpty();
    if (fAnyResolved) fWindow.SetCellHint(ColIP, row, ResolvedHint(outcome.Resolved));
  }
}
