/*
 * Runs a sweep and turns each answering address into a ticked or unticked row. Start reads the
 * range and hands it to fSweep, whose signals lead to HostAnswered; that adds the row and starts
 * two lookups on a pool, which fill in the cells later. fHosts and grHosts hold the same items,
 * the tree owning them and the map keeping them in order, so the two must change together.
 * ShowState derives the summary and the buttons from that state, and accept checks the selection
 * again before it closes the dialog.
 */
#include "uDiscoverDialog.h"

#include "uDialogs.h"
#include "uHostDetails.h"
#include "uIPv4.h"
#include "uIPv6.h"
#include "uMacMakersLoader.h"
#include "uSweep.h"

#include <QDialogButtonBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Runs ALookup on the lookup pool and hands its result to ADone on the window thread,
// unless AOwner is gone by then: the watcher is AOwner's child.
template <typename TResult, typename TLookup, typename TDone>
void RunLookup(QObject* AOwner, TLookup ALookup, TDone ADone) {
  // The watcher is connected before setFuture, so a lookup that ends at once can't finish
  // unnoticed. It deletes itself after delivering its result, or goes with AOwner if that is
  // destroyed first.
  auto* watcher = new QFutureWatcher<TResult>(AOwner);
  QObject::connect(watcher, &QFutureWatcher<TResult>::finished, AOwner, [watcher, ADone] {
    ADone(watcher->result());
    watcher->deleteLater();
  });
  watcher->setFuture(QtConcurrent::run(&DiscoveryLookupPool(), ALookup));
}

// The list's addresses as hosts are compared with them: FD77:0::11 is fd77::11.
QSet<QString> AddressKeys(const QStringList& AAddresses) {
  QSet<QString> keys;
  for (const QString& address : AAddresses) keys.insert(AddressKey(address));
  return keys;
}

}  // namespace

// fListed is computed from fListAddresses, not from the argument, which has been moved from by
// then. This relies on fListAddresses being declared first in the class, as members are
// initialised in order of declaration.
TfmDiscover::TfmDiscover(QStringList AListAddresses, const QString& ADefaultRange, QWidget* AParent)
    : QDialog(AParent),
      fListAddresses(std::move(AListAddresses)),
      fListed(AddressKeys(fListAddresses)),
      fSweep(std::make_unique<TSweep>()) {
  CreateComponents();
  AddCloseKeys(this);
  // Single shot: HostAnswered starts it when a redraw is due, and ShowState stops it, so an idle
  // dialog has no timer running.
  fStateTimer.setSingleShot(true);
  fStateTimer.setInterval(200);
  connect(&fStateTimer, &QTimer::timeout, this, [this] { ShowState(); });
  edRange->setText(ADefaultRange);
  connect(fSweep.get(), &TSweep::AnsweredAddress, this,
          [this](const QString& AAddress, qint64) { HostAnswered(AAddress); });
  connect(fSweep.get(), &TSweep::Failed, this, [this](const QString& AReason) { fFailure = AReason; });
  connect(fSweep.get(), &TSweep::Progress, this, [this](quint64 ADone, quint64) {
    pbSweep->setValue(static_cast<int>(ADone));
  });
  // Calls ShowState directly, not through the timer, so the buttons and the final count are right
  // before listeners of HostsChanged look at them.
  connect(fSweep.get(), &TSweep::Finished, this, [this] {
    ShowState();
    emit HostsChanged();
  });
  // The registry is read once per process on a worker; hosts listed before it is read get
  // their makers when it is.
  auto* makers = new QFutureWatcher<std::shared_ptr<const TMacMakers>>(this);
  connect(makers, &QFutureWatcher<std::shared_ptr<const TMacMakers>>::finished, this, [this, makers] {
    fMakers = makers->result();
    // Rows whose MAC has already arrived get their maker here; those still waiting get it from
    // SetMaker when their MAC comes.
    for (const auto& [address, item] : fHosts) SetMaker(item);
    emit HostsChanged();
  });
  makers->setFuture(SharedMacMakers());
  ShowState();
}

// Lookups not yet started are dropped: nobody is left to show them. Those under way end on
// their own; their results go nowhere, as the watchers are this dialog's children.
TfmDiscover::~TfmDiscover() { DiscoveryLookupPool().clear(); }

void TfmDiscover::CreateComponents() {
  setObjectName(QStringLiteral("fmDiscover"));
  setWindowTitle(QStringLiteral("Discover"));
  resize(620, 460);

  edRange = new QLineEdit(this);
  edRange->setObjectName(QStringLiteral("edRange"));
  edRange->setPlaceholderText(QStringLiteral("10.0.0.0/24 or 10.0.0.1-10.0.0.50"));
  edRange->setToolTip(QStringLiteral("An IPv4 or IPv6 address, range (10.0.0.1-50, fd77::1-ff) or block (10.0.0.0/24, "
                                     "fd77::/120); ff02::1%eth0 finds every IPv6 host on the link of eth0"));
  btStart = new QPushButton(QStringLiteral("Start"), this);
  btStart->setObjectName(QStringLiteral("btStart"));
  btStop = new QPushButton(QStringLiteral("Cancel"), this);
  btStop->setObjectName(QStringLiteral("btStop"));
  pbSweep = new QProgressBar(this);
  pbSweep->setObjectName(QStringLiteral("pbSweep"));

  grHosts = new QTreeWidget(this);
  grHosts->setObjectName(QStringLiteral("grHosts"));
  grHosts->setRootIsDecorated(false);
  grHosts->setUniformRowHeights(true);
  grHosts->setHeaderLabels({QStringLiteral("IP Address"), QStringLiteral("Name"), QStringLiteral("MAC Address"),
                            QStringLiteral("Maker")});
  grHosts->setColumnWidth(ColAddress, 120);
  grHosts->setColumnWidth(ColName, 170);
  grHosts->setColumnWidth(ColMAC, 130);

  lbSummary = new QLabel(this);
  lbSummary->setObjectName(QStringLiteral("lbSummary"));
  lbSummary->setWordWrap(true);
  bbButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Close, this);
  bbButtons->setObjectName(QStringLiteral("bbButtons"));
  // The standard OK button is only given a new text. It keeps its accept role, so a click still
  // arrives through accepted and ends in accept().
  btAddDevices = bbButtons->button(QDialogButtonBox::Ok);
  btAddDevices->setObjectName(QStringLiteral("btAddDevices"));
  btAddDevices->setText(QStringLiteral("Add"));

  auto* rangeRow = new QHBoxLayout;
  rangeRow->addWidget(new QLabel(QStringLiteral("Range"), this));
  rangeRow->addWidget(edRange, 1);
  rangeRow->addWidget(btStart);
  rangeRow->addWidget(btStop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(rangeRow);
  layout->addWidget(pbSweep);
  layout->addWidget(grHosts, 1);
  layout->addWidget(lbSummary);
  layout->addWidget(bbButtons);

  connect(btStart, &QPushButton::clicked, this, [this] { btStartClick(); });
  connect(btStop, &QPushButton::clicked, this, [this] { btStopClick(); });
  connect(edRange, &QLineEdit::returnPressed, this, [this] { btStartClick(); });
  // itemChanged also fires for each setText on a listed row, so without the column test every
  // name, MAC and maker that arrives would rebuild the selection.
  connect(grHosts, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int AColumn) {
    if (AColumn == ColAddress) ShowState();  // a tick; names and MACs change no count
  });
  connect(bbButtons, &QDialogButtonBox::accepted, this, &TfmDiscover::accept);
  connect(bbButtons, &QDialogButtonBox::rejected, this, &TfmDiscover::reject);
}

bool TfmDiscover::Sweeping() const { return fSweep->Running(); }

void TfmDiscover::btStartClick() {
  const TSweepRange range = ReadSweepRange(edRange->text());
  // A range that can't be read leaves the earlier hosts and their ticks in place; only the summary
  // changes, until the next ShowState.
  if (!range.Reason.isEmpty()) {
    lbSummary->setText(QStringLiteral("Range: %1.").arg(range.Reason));
    return;
  }
  // Deletes the items that fHosts points to, so the map must be emptied before anything walks it:
  // Selection would follow dangling pointers.
  grHosts->clear();
  fHosts.clear();
  fFailure.clear();
  pbSweep->setRange(0, static_cast<int>(range.Count()));
  pbSweep->setValue(0);
  fSweep->Start(range, SweepTimeoutMs);
  ShowState();
}

void TfmDiscover::btStopClick() {
  fSweep->Cancel();
  ShowState();
}

TfmDiscover::THostKey TfmDiscover::HostKey(const QString& AAddress) {
  THostKey key{};
  if (const TIPv4Reading reading = ReadIPv4(AAddress); reading.Address) {
    key[10] = key[11] = 0xFF;
    for (int i = 0; i < 4; ++i) key[std::size_t(12 + i)] = static_cast<std::uint8_t>(*reading.Address >> (24 - 8 * i));
  } else if (const TIPv6Reading reading = ReadIPv6(AAddress); reading.Address) {
    key = *reading.Address;
  }
  return key;
}

void TfmDiscover::HostAnswered(const QString& AAddress) {
  const THostKey key = HostKey(AAddress);
  // A host may answer more than once; only its first answer makes a row and starts lookups.
  if (fHosts.count(key)) return;
  auto* item = new QTreeWidgetItem;
  item->setText(ColAddress, AAddress);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  // Set while the item is still outside the tree, so no itemChanged is emitted and no ShowState
  // runs for it.
  item->setCheckState(ColAddress, fListed.contains(AddressKey(AAddress)) ? Qt::Unchecked : Qt::Checked);
  // Finds the first host with a larger key and takes over its row. With .9 and .20 listed, .10
  // finds .20 in row 1 and is inserted there, pushing .20 to row 2; with no larger key it goes to
  // the end. This works only while the tree's rows are in the map's order, so the tree must not be
  // sorted by itself.
  const auto next = fHosts.upper_bound(key);
  const int place = next == fHosts.end() ? grHosts->topLevelItemCount() : grHosts->indexOfTopLevelItem(next->second);
  grHosts->insertTopLevelItem(place, item);
  fHosts.emplace(key, item);
  // IPv6 addresses are longer than the column IPv4 ones are shown in.
  if (LooksIPv6(AAddress)) grHosts->resizeColumnToContents(ColAddress);
  LookUpDetails(key, AAddress, item);
  // A running timer is left alone. Restarting it with each answer would put the redraw off for as
  // long as answers come less than 200 ms apart.
  if (!fStateTimer.isActive()) fStateTimer.start();
}

void TfmDiscover::LookUpDetails(const THostKey& AKey, const QString& AAddress, QTreeWidgetItem* AItem) {
  // One for the MAC and one for the name. Each completion takes its one off even when its row is
  // gone, so the count returns to zero after a restart too.
  fPendingLookups += 2;
  // Items live as long as the sweep that made them: a restart clears them, so each completion
  // finds its item again by address.
  auto found = [this, AKey, AItem]() -> QTreeWidgetItem* {
    // The key alone is not enough: after a restart the same address may have a new item. The old
    // pointer is only compared, never followed, unless the map still holds it.
    const auto host = fHosts.find(AKey);
    return host != fHosts.end() && host->second == AItem ? AItem : nullptr;
  };
  RunLookup<QString>(this, [AAddress] { return NeighbourMac(AAddress); }, [this, found](const QString& AMAC) {
    --fPendingLookups;
    if (QTreeWidgetItem* item = found()) {
      item->setText(ColMAC, AMAC);
      // Must follow the setText above, as SetMaker reads the MAC back from the cell.
      SetMaker(item);
    }
    emit HostsChanged();
  });
  RunLookup<QString>(this, [AAddress] { return ReverseName(AAddress); }, [this, found](const QString& AName) {
    --fPendingLookups;
    if (QTreeWidgetItem* item = found()) item->setText(ColName, AName);
    emit HostsChanged();
  });
}

void TfmDiscover::SetMaker(QTreeWidgetItem* AItem) {
  // Without the registry the cell stays as it is; the constructor's watcher calls this again for
  // every host once the registry is read.
  if (fMakers) AItem->setText(ColMaker, fMakers->Maker(AItem->text(ColMAC)));
}

TAddManyPreview TfmDiscover::Selection() const {
  TAddressReading reading;
  // Walks the map, not the tree, so the entries come in address order. A host whose name has not
  // arrived, or that has none, is named by its address, so the result can change while lookups are
  // pending.
  for (const auto& [address, item] : fHosts) {
    if (item->checkState(ColAddress) != Qt::Checked) continue;
    const QString name = item->text(ColName).isEmpty() ? item->text(ColAddress) : item->text(ColName);
    reading.Entries.push_back({name, item->text(ColAddress), 0});
  }
  return BuildAddManyPreview(std::move(reading), fListAddresses);
}

void TfmDiscover::ShowState() {
  // This call does the work of any redraw still waiting, so that one is dropped.
  fStateTimer.stop();
  btStart->setEnabled(!Sweeping());
  btStop->setEnabled(Sweeping());
  const TAddManyPreview selection = Selection();
  // Devices still contains the duplicates: five devices with two duplicates leave 3 to add. With 0
  // left, the Add button is disabled.
  const std::size_t adding = selection.Devices.size() - selection.DuplicateCount;
  QString text;
  if (Sweeping())
    text = QStringLiteral("Sweeping... %1 answered so far.").arg(fHosts.size());
  else
    text = QStringLiteral("%1 answered.").arg(fHosts.size());
  if (!fFailure.isEmpty()) text += QStringLiteral(" Discover failed: %1.").arg(fFailure);
  if (!selection.Refusal.isEmpty())
    text += QLatin1Char(' ') + selection.Refusal + QLatin1Char('.');
  else if (selection.DuplicateCount > 0)
    text += QStringLiteral(" %1 ticked hosts are already listed and are skipped.").arg(selection.DuplicateCount);
  lbSummary->setText(text);
  btAddDevices->setEnabled(adding > 0 && selection.Refusal.isEmpty());
}

void TfmDiscover::accept() {
  // Computed afresh, since hosts and names may have come in since the button was last updated.
  const TAddManyPreview selection = Selection();
  if (!selection.Refusal.isEmpty()) {
    ShowErrorBox(this, selection.Refusal);
    return;
  }
  // With nothing new to add the dialog stays open and the sweep goes on.
  if (DevicesToAdd(selection, false).empty()) return;
  fSweep->Cancel();
  QDialog::accept();
}
