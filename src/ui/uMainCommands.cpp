// The main window's commands on its devices: add, delete, edit, move, copy, open in a browser,
// the grid's sort and filter, and the Tools menu's timings.
#include "main.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QToolTip>
#include <QUrl>

#include <new>

#include "uAddManyDialog.h"
#include "uAddressReader.h"
#include "uAdvStringGrid.h"
#include "uAlertCenter.h"
#include "uDefaultRange.h"
#include "uDialogs.h"
#include "uDiscoverDialog.h"
#include "uGridFilterBar.h"
#include "uHistoryGrid.h"
#include "uIPv4.h"
#include "uListExport.h"
#include "uLocalAddress.h"
#include "uRouteTable.h"
#include "uSettings.h"
#include "uTimingInput.h"

namespace {

// The subnet of the interface carrying the default route; empty without one.
QString DefaultSweepRange() {
  QFile routes(QStringLiteral("/proc/net/route"));
  if (!routes.open(QIODevice::ReadOnly)) return QString();
  const QByteArray table = routes.readAll();
  return InterfaceSweepRange(DefaultRouteInterface(std::string_view(table.constData(), table.size())));
}

}  // namespace

void TfmMain::btAddressAddClick() {
  if (!Settings() || fMonitor.Scan().PingStatus != psStopped) return;
  const TDeviceText name =
      ReadDeviceName(InputBox(this, QStringLiteral("Add New Device"), QStringLiteral("Name"), QString()));
  if (!name.Reason.isEmpty()) return ShowErrorBox(this, name.Reason);
  if (name.Text.isEmpty()) return;
  const QString typed =
      InputBox(this, QStringLiteral("Add New Device"), QStringLiteral("IP address in x.x.x.x format"), QString());
  if (typed.isEmpty()) return;
  // Read as Add Many and CSV import read an address, refused with the same reasons.
  const TDeviceText address = ReadDeviceAddress(typed);
  if (!address.Reason.isEmpty()) return ShowErrorBox(this, address.Reason);
  auto item = std::make_unique<TPingItem>();
  item->SetName(name.Text);
  item->IP = address.Text;
  Settings()->PingList.Add(std::move(item));
  UpdateList();
}

void TfmMain::mnAddManyClick() {
  if (!Settings() || fMonitor.Scan().PingStatus != psStopped) return;
  // Out of memory in the dialog or while adding: the list keeps what it held, and the
  // window goes on.
  try {
    TfmAddMany dialog(ListAddresses(Settings()->PingList), this);
    if (dialog.exec() != QDialog::Accepted || fMonitor.Scan().PingStatus != psStopped) return;
    AppendDevices(Settings()->PingList, dialog.Devices());
  } catch (const std::bad_alloc&) {
    ShowErrorBox(this, QStringLiteral("Not enough memory to add the devices"));
  }
  UpdateList();
}

void TfmMain::mnExportClick() {
  if (!Settings()) return;
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export"), QStringLiteral("Devices.csv"),
                                                    QStringLiteral("CSV files (*.csv)"));
  if (path.isEmpty()) return;
  if (const QString error = ExportPingList(Settings()->PingList, path); !error.isEmpty()) ShowErrorBox(this, error);
}

void TfmMain::mnDiscoverClick() {
  if (!Settings() || fMonitor.Scan().PingStatus != psStopped) return;
  TfmDiscover dialog(ListAddresses(Settings()->PingList), DefaultSweepRange(), this);
  if (dialog.exec() != QDialog::Accepted || fMonitor.Scan().PingStatus != psStopped) return;
  AppendDevices(Settings()->PingList, DevicesToAdd(dialog.Selection(), false));
  UpdateList();
}

std::vector<int> TfmMain::RowsToDelete() const {
  std::vector<int> rows = grAddresses->SelectedRows();
  std::erase_if(rows, [this](int ARow) { return !DeviceAtRow(ARow); });
  if (rows.empty() && CurrentDevice()) rows.push_back(grAddresses->GetRowEx());
  return rows;
}

void TfmMain::btAddressDeleteClick() {
  if (!Settings() || fMonitor.Scan().PingStatus != psStopped) return;
  const std::vector<int> rows = RowsToDelete();
  if (rows.empty()) return;
  const QString question = rows.size() == 1
                               ? QStringLiteral("Delete selected item from the list ?")
                               : QStringLiteral("Delete %1 selected devices from the list ?").arg(rows.size());
  if (!ConfirmDlg(this, question)) return;
  // The rows may have changed while the box was open: only what was asked about goes.
  if (fMonitor.Scan().PingStatus != psStopped || RowsToDelete() != rows) return;
  DeleteRows(rows);
}

void TfmMain::DeleteRows(const std::vector<int>& ARows) {
  if (!Settings() || fMonitor.Scan().PingStatus != psStopped) return;
  TPingList& list = Settings()->PingList;
  std::vector<std::int32_t> indexes;
  indexes.reserve(ARows.size());
  for (int row : ARows) indexes.push_back(row - 1);
  list.DeleteMany(indexes);
  // The grid keeps one row even without devices: that refill is small.
  if (list.Count() == 0) return UpdateList();
  // The rows kept keep their cells (MAC, result, hints); the pending MAC lookups of the
  // devices kept answer by device id, so they land on the rows' new places.
  const TAdvStringGrid::TUpdateScope batch(*grAddresses);
  grAddresses->RemoveRows(ARows);
  // As after a refill the grid shows no marker: the scan forgets where it put them.
  grAddresses->ClearNormalCols(ColMarker, 1);
  ListChanged();
}

void TfmMain::mnSelectDownClick() {
  if (!Settings()) return;
  std::vector<int> rows;
  for (std::int32_t i = 0; i < Settings()->PingList.Count(); ++i) {
    const TDeviceStats* stats = fMonitor.Recorder().StatsOf(Settings()->PingList.GetItem(i)->Id());
    if (stats && stats->Verdict() == TVerdict::Down) rows.push_back(i + 1);
  }
  grAddresses->SelectRows(rows);
}

namespace {

// Down first, then the states in order of concern, unknown last.
int StateRank(TAlertState AState) {
  switch (AState) {
    case TAlertState::Down: return 0;
    case TAlertState::Slow: return 1;
    case TAlertState::Flapping: return 2;
    case TAlertState::Up: return 3;
    case TAlertState::Unknown: return 4;
  }
  return 4;
}

}  // namespace

TGridProxy::TSortKey TfmMain::SortKey(int ARow, int ACol) const {
  TGridProxy::TSortKey key;
  const TPingItem* item = DeviceAtRow(ARow);
  if (!item) return {1, 0, QString()};
  const TDeviceStats* stats = fMonitor.Recorder().StatsOf(item->Id());
  const THistoryTime now = fMonitor.Recorder().Now();
  // Cells without a value go after those with one, either way round the column is sorted.
  const auto number = [](double AValue, bool AKnown) { return TGridProxy::TSortKey{AKnown ? 0 : 1, AKnown ? AValue : 0, QString()}; };
  if (ACol == ColIP) {
    const TIPv4Reading read = ReadIPv4(TrimBlanks(item->IP));
    if (read.Address) return number(static_cast<double>(*read.Address), true);
    return {1, 0, item->IP};
  }
  if (ACol == ColResult) return number(StateRank(fMonitor.Alerts().Monitor().StateOf(item->Id())), true);
  const std::vector<THistoryColumn>& shown = fHistoryGrid->Shown();
  const int optional = ACol - ColResult - 1;
  if (optional >= 0 && optional < static_cast<int>(shown.size())) {
    switch (shown[static_cast<std::size_t>(optional)]) {
      case THistoryColumn::Latency:
        return number(stats ? static_cast<double>(stats->LastRoundTripMicros()) : 0,
                      stats && stats->LastRoundTripMicros() >= 0);
      case THistoryColumn::Loss:
      case THistoryColumn::History: {
        const double loss = stats ? stats->LossPercentLastHour(now) : -1;
        return number(loss, loss >= 0);
      }
      case THistoryColumn::Since:
        return number(stats ? static_cast<double>(now - stats->Since()) : 0, stats && stats->Verdict() != TVerdict::Unknown);
    }
  }
  key.Text = grAddresses->Cells(ACol, ARow);
  return key;
}

void TfmMain::ApplyFilter() {
  if (!pnFilter->Active()) return grAddresses->SetRowFilter(nullptr);
  const QString text = pnFilter->Text().trimmed();
  const bool downOnly = pnFilter->DownOnly();
  const bool changedOnly = pnFilter->ChangedLastHour();
  const THistoryTime hourAgo = fMonitor.Recorder().Now() - 3600 * 1000;
  grAddresses->SetRowFilter([this, text, downOnly, changedOnly, hourAgo](int ARow) {
    const TPingItem* item = DeviceAtRow(ARow);
    if (!item) return false;
    const TDeviceStats* stats = fMonitor.Recorder().StatsOf(item->Id());
    if (downOnly && !(stats && stats->Verdict() == TVerdict::Down)) return false;
    if (changedOnly && !(stats && stats->Verdict() != TVerdict::Unknown && stats->Since() >= hourAgo)) return false;
    if (text.isEmpty()) return true;
    if (item->Name().contains(text, Qt::CaseInsensitive) || item->IP.contains(text, Qt::CaseInsensitive)) return true;
    const QString mac = grAddresses->Cells(ColMAC, ARow);
    if (mac.isEmpty()) return false;
    return mac.contains(text, Qt::CaseInsensitive) || (fMacMakers && fMacMakers->Maker(mac).contains(text, Qt::CaseInsensitive));
  });
}

void TfmMain::grAddressesDblClickCell(int ARow, int ACol) {
  if (!DeviceAtRow(ARow) || fMonitor.Scan().PingStatus == psRunning) return;
  if (ACol == ColName || ACol == ColIP) EditDevice(ARow, ACol);
}

void TfmMain::EditDevice(int ARow, int ACol) {
  TPingItem* item = DeviceAtRow(ARow);
  const bool name = ACol == ColName;
  const QString result = InputBox(this, QStringLiteral("Edit Device"),
                                  name ? QStringLiteral("Name") : QStringLiteral("IP address in x.x.x.x format"),
                                  name ? item->Name() : item->IP);
  if (result.isEmpty()) return;
  const TDeviceText read = name ? ReadDeviceName(result) : ReadDeviceAddress(result);
  if (!read.Reason.isEmpty()) return ShowErrorBox(this, read.Reason);
  if (name)
    item->SetName(read.Text);
  else
    item->IP = read.Text;
  UpdateList();
  grAddresses->SetRowEx(ARow);
}

void TfmMain::grAddressesRowMove(int /*ARow*/, bool& Allow) {
  Allow = Settings() && fMonitor.Scan().PingStatus == psStopped && Settings()->PingList.Count() > 1;
  // The list's order is what a drag changes; sorted or filtered the rows on screen are not
  // in it.
  if (Allow && grAddresses->Arranged()) {
    Allow = false;
    const QRect row = grAddresses->visualRect(grAddresses->currentIndex());
    QToolTip::showText(grAddresses->viewport()->mapToGlobal(row.bottomLeft()),
                       QStringLiteral("Rows move only in list order: click the sorted column's header until its "
                                      "arrow goes, or close the filter (Esc)."),
                       grAddresses);
  }
}

void TfmMain::grAddressesRowMoved(int FromIndex, int ToIndex) {
  // A drag allowed at its start may end after F5 started the scan; the list is scanned by
  // position, so it keeps its order until stopped.
  if (fMonitor.Scan().PingStatus != psStopped || !DeviceAtRow(FromIndex) || !DeviceAtRow(ToIndex)) return;
  Settings()->PingList.Move(FromIndex - 1, ToIndex - 1);
  UpdateList();
  grAddresses->SetRowEx(ToIndex);  // the moved device stays selected
}

void TfmMain::CopyToClipboard(const QString& AText) {
  if (!AText.isEmpty()) QGuiApplication::clipboard()->setText(AText);
}

void TfmMain::mnCopyNameClick() {
  if (const TPingItem* item = CurrentDevice()) CopyToClipboard(item->Name());
}

void TfmMain::mnCopyIPAddressClick() {
  if (const TPingItem* item = CurrentDevice()) CopyToClipboard(item->IP);
}

void TfmMain::mnCopyMACAddressClick() {
  if (const TPingItem* item = CurrentDevice()) CopyToClipboard(item->MAC());
}

void TfmMain::SendToBrowser() {
  const TPingItem* item = CurrentDevice();
  if (!item) return;
  // The address is kept as typed; blanks around it are no part of the host.
  const QString address = TrimBlanks(item->IP);
  if (address.isEmpty()) return;
  const QUrl url(QStringLiteral("http://") + address, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return;
  // Whether a browser could be started is not reported.
  QDesktopServices::openUrl(url);
}

void TfmMain::mnSendToBrowserClick() { SendToBrowser(); }

void TfmMain::pmSendToBrowserClick() { SendToBrowser(); }

void TfmMain::pmGridPopup() {
  const TPingItem* item = CurrentDevice();
  mnSendToBrowser->setEnabled(item && !item->IP.isEmpty());
  mnCopyName->setEnabled(item && !item->Name().isEmpty());
  mnCopyIPAddress->setEnabled(item && !item->IP.isEmpty());
  mnCopyMACAddress->setEnabled(item && !item->MAC().isEmpty());
  mnHistory->setEnabled(item != nullptr);
  mnAddMany->setEnabled(Settings() && fMonitor.Scan().PingStatus == psStopped);
  mnExport->setEnabled(Settings() && Settings()->PingList.Count() > 0);
}

void TfmMain::pmToolsPopup() {
  mnLocalIP->setText(QStringLiteral("Local IP: ") + LocalIPAddress());
  const TPingItem* item = CurrentDevice();
  pmSendToBrowser->setEnabled(item && !item->IP.isEmpty());
  mnAddMany->setEnabled(Settings() && fMonitor.Scan().PingStatus == psStopped);
  mnDiscover->setEnabled(Settings() && fMonitor.Scan().PingStatus == psStopped);
  if (!Settings()) return;
  mnPingTimeout->setText(QStringLiteral("Ping Timeout (currently %1 secs)").arg(PingTimeoutText(Settings()->PingTimeout())));
  mnScanInterval->setText(QStringLiteral("Scan Interval (currently %1 secs)").arg(Settings()->ScanInterval()));
  mnSimultaneousPings->setText(
      QStringLiteral("Simultaneous Pings (currently %1)").arg(Settings()->Options.SimultaneousPings()));
}

void TfmMain::mnPingTimeoutClick() {
  if (!Settings()) return;
  const QString text = InputBox(this, QStringLiteral("Set Ping Timeout"), QStringLiteral("0.1 .. 3.0 seconds"),
                                PingTimeoutText(Settings()->PingTimeout()));
  Settings()->SetPingTimeout(PingTimeoutFromText(text));
}

void TfmMain::mnScanIntervalClick() {
  if (!Settings()) return;
  const QString text = InputBox(this, QStringLiteral("Set Interval"), QStringLiteral("1 .. 60 seconds"),
                                QString::number(Settings()->ScanInterval()));
  Settings()->SetScanInterval(ScanIntervalFromText(text));
}

void TfmMain::mnSimultaneousPingsClick() {
  if (!Settings()) return;
  // Taken in every scan state; the cycle reads it when the next round begins.
  const std::int32_t current = Settings()->Options.SimultaneousPings();
  const QString text = InputBox(this, QStringLiteral("Set Simultaneous Pings"), QStringLiteral("1 .. 1024"),
                                QString::number(current));
  Settings()->Options.SetSimultaneousPings(SimultaneousPingsFromText(text, current));
}

void TfmMain::mnColumnsClick() {
  std::vector<THistoryColumn> chosen;
  for (std::size_t i = 0; i < AllHistoryColumns.size(); ++i)
    if (mnColumnItems[i]->isChecked()) chosen.push_back(AllHistoryColumns[i]);
  if (Settings()) Settings()->Options.SetColumns(HistoryColumnsOption(chosen));
  ShowHistoryColumns(chosen);
}

void TfmMain::mnAboutClick() {
  if (fAboutBox) fAboutBox->exec();
}
