/*
 * Shows a filtered list of events, read from the history file on a worker thread. The constructor,
 * the Refresh button and a change in either filter box all end in Refresh, which starts a read
 * with the filter chosen at that moment. The future watcher hands the finished log to ShowLog on
 * the window's own thread. ShowLog keeps it in fLog, rebuilds both boxes from it, fills the table
 * and then emits LogShown. The export writes fLog as it stands and reads nothing again.
 */
#include "uEventsWindow.h"

#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "uDialogs.h"
#include "uEventsModel.h"

// The order matters: ChosenFilter reads both boxes, so they must exist before Refresh, and the
// watcher is connected before its first future is set so that no finished signal is missed.
TfmEvents::TfmEvents(const QString& AHistoryPath, QWidget* AParent)
    : QWidget(AParent, Qt::Window), fPath(AHistoryPath), fModel(new TEventsModel(this)) {
  setObjectName(QStringLiteral("fmEvents"));
  // Closing the window deletes it, so it must be created with new, and a plain pointer kept
  // elsewhere is invalid afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Events"));
  CreateComponents();
  AddCloseKeys(this);
  // The result is ready by the time finished arrives, so result() does not block here.
  connect(&fWatcher, &QFutureWatcher<TEventLog>::finished, this, [this] { ShowLog(fWatcher.result()); });
  resize(720, 420);
  Refresh();
}

// A read under way finishes on its own: it holds copies of what it needs, and its result goes
// nowhere once the watcher is gone.
TfmEvents::~TfmEvents() = default;

void TfmEvents::CreateComponents() {
  auto* layout = new QVBoxLayout(this);
  lbEventsState = new QLabel(this);
  lbEventsState->setObjectName(QStringLiteral("lbEventsState"));
  // Plain text, so that a "<" in a problem message is shown and not taken for markup.
  lbEventsState->setTextFormat(Qt::PlainText);
  lbEventsState->setWordWrap(true);
  lbEventsState->hide();
  layout->addWidget(lbEventsState);

  auto* bar = new QHBoxLayout;
  cbDevice = new QComboBox(this);
  cbDevice->setObjectName(QStringLiteral("cbDevice"));
  cbDevice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The item's data, not its text, is what ChosenFilter passes to the read.
  cbDevice->addItem(QStringLiteral("All devices"), QString());
  // Thousands of devices: typing part of a name or an address narrows the list to those.
  cbDevice->setEditable(true);
  // An editable box would otherwise add whatever is typed, on Enter, as a new item without data.
  cbDevice->setInsertPolicy(QComboBox::NoInsert);
  // The completer works on the box's own model, so it follows when FillDevices rebuilds the items.
  auto* completer = new QCompleter(cbDevice->model(), cbDevice);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  // The items read "name (address)", so a match at the start only would never find an address.
  completer->setFilterMode(Qt::MatchContains);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  cbDevice->setCompleter(completer);
  cbState = new QComboBox(this);
  cbState->setObjectName(QStringLiteral("cbState"));
  cbState->addItem(QStringLiteral("All states"), QString());
  btRefresh = new QPushButton(QStringLiteral("Refresh"), this);
  btRefresh->setObjectName(QStringLiteral("btRefresh"));
  btExportCsv = new QPushButton(QStringLiteral("Export CSV"), this);
  btExportCsv->setObjectName(QStringLiteral("btExportCsv"));
  btExportCsv->setEnabled(false);  // until there is something shown
  bar->addWidget(cbDevice);
  bar->addWidget(cbState);
  bar->addStretch();
  bar->addWidget(btRefresh);
  bar->addWidget(btExportCsv);
  layout->addLayout(bar);

  grEvents = new QTableView(this);
  grEvents->setObjectName(QStringLiteral("grEvents"));
  grEvents->setModel(fModel);
  grEvents->setSelectionBehavior(QAbstractItemView::SelectRows);
  grEvents->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grEvents->verticalHeader()->hide();
  grEvents->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  grEvents->horizontalHeader()->setStretchLastSection(true);
  // Every column in sight at the window's first size: the time, then the name, which may be long.
  const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
  // With a digit 7 pixels wide the five widths come to 66 * 7 = 462 of the window's 720 pixels,
  // and the last column is stretched over the rest.
  grEvents->setColumnWidth(TEventsModel::colTime, 19 * digit);
  grEvents->setColumnWidth(TEventsModel::colName, 18 * digit);
  grEvents->setColumnWidth(TEventsModel::colAddress, 13 * digit);
  grEvents->setColumnWidth(TEventsModel::colOldState, 8 * digit);
  grEvents->setColumnWidth(TEventsModel::colNewState, 8 * digit);
  layout->addWidget(grEvents, 1);

  lbCount = new QLabel(this);
  lbCount->setObjectName(QStringLiteral("lbCount"));
  layout->addWidget(lbCount);

  // Connected after the first items are in: adding an item to an empty box moves its index from -1
  // to 0, which would start a read.
  connect(cbDevice, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  connect(cbState, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  connect(btRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
  connect(btExportCsv, &QPushButton::clicked, this, [this] { btExportCsvClick(); });
}

// With no current item the data is invalid and toString gives an empty string, as the "All"
// entries do.
TEventFilter TfmEvents::ChosenFilter() const {
  return {cbDevice->currentData().toString(), cbState->currentData().toString()};
}

// ---- Reading ----

void TfmEvents::Refresh() {
  // A newer request supersedes: the watcher forgets the future it watched before.
  fWatcher.setFuture(QtConcurrent::run([path = fPath, filter = ChosenFilter()] { return ReadEventLog(path, filter); }));
}

// fLog is replaced first, because both Fill methods and the count below read it.
void TfmEvents::ShowLog(TEventLog ALog) {
  fLog = std::move(ALog);
  FillDevices();
  FillStates();
  fModel->SetEvents(fLog.Events);
  const QLocale locale;
  lbCount->setText(fLog.Truncated ? QStringLiteral("The newest %1 events").arg(locale.toString(EventLogLimit))
                                  : QStringLiteral("%1 events").arg(locale.toString(static_cast<qlonglong>(fLog.Events.size()))));
  lbEventsState->setText(fLog.Problem);
  lbEventsState->setVisible(!fLog.Problem.isEmpty());
  // From the first log on the button stays enabled, also during a later read, since fLog still
  // holds the log shown.
  btExportCsv->setEnabled(true);
  emit LogShown();
}

// The devices with events; the one chosen stays chosen, even when its events are gone.
void TfmEvents::FillDevices() {
  // Clearing and refilling changes the current index. Unblocked, that would call Refresh, whose
  // result comes back here, and the reads would never end. The model's own signals still reach the
  // completer.
  const QSignalBlocker blocker(cbDevice);
  const QString chosen = cbDevice->currentData().toString();
  cbDevice->clear();
  cbDevice->addItem(QStringLiteral("All devices"), QString());
  bool found = chosen.isEmpty();
  for (const THistoryEventTarget& target : fLog.Targets) {
    cbDevice->addItem(QStringLiteral("%1 (%2)").arg(target.Name, target.Target), target.Target);
    found = found || target.Target == chosen;
  }
  // Without this entry findData would return -1 and the box would lose the filter in use. No
  // target supplies a name for it, so the value serves as the text too.
  if (!found) cbDevice->addItem(chosen, chosen);
  cbDevice->setCurrentIndex(cbDevice->findData(chosen));
}

// Works as FillDevices does, except that a state is both the text and the data of its item.
void TfmEvents::FillStates() {
  const QSignalBlocker blocker(cbState);
  const QString chosen = cbState->currentData().toString();
  cbState->clear();
  cbState->addItem(QStringLiteral("All states"), QString());
  bool found = chosen.isEmpty();
  for (const QString& state : fLog.States) {
    cbState->addItem(state, state);
    found = found || state == chosen;
  }
  if (!found) cbState->addItem(chosen, chosen);
  cbState->setCurrentIndex(cbState->findData(chosen));
}

// ---- Export ----

void TfmEvents::btExportCsvClick() {
  // exec runs an event loop of its own, so a read may finish while the dialog is open; the export
  // then holds the newer log.
  QFileDialog dialog(this, QStringLiteral("Export CSV"));
  dialog.setObjectName(QStringLiteral("ExportDialog"));
  // The same dialog everywhere, and one a test can answer.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QStringLiteral("CSV files (*.csv)"));
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.selectFile(QStringLiteral("events.csv"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // Copied, because the list it comes from is a temporary.
  const QString fileName = dialog.selectedFiles().constFirst();
  QString error;
  if (!WriteCsv(fileName, error)) ShowErrorBox(this, QStringLiteral("The events could not be written to %1: %2").arg(fileName, error));
}

// QSaveFile writes to a temporary file and puts it in place of the target only in commit, so a
// failed export leaves an existing file as it was.
bool TfmEvents::WriteCsv(const QString& AFileName, QString& AError) const {
  QSaveFile file(AFileName);
  const QByteArray text = EventsCsv(fLog.Events);
  // A short write stops the chain before commit. The file is not opened in text mode, so the line
  // ends stay as EventsCsv made them.
  if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit()) return true;
  AError = file.errorString();
  return false;
}
