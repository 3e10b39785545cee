/*
 * Turns pasted lines or a CSV file into a preview of devices to add, and lets the user confirm it.
 * Each source becomes a future run on a worker thread; a single watcher brings its result back to
 * the window's thread, where it replaces the shown preview. Refusals and failures travel the same
 * way, as a preview carrying a refusal text. One flag says whether the shown preview still counts:
 * a new reading or an edit of the text clears it, and until it is set again no devices are handed
 * out and Add stays disabled.
 */
#include "uAddManyDialog.h"

#include "uDeviceCsv.h"
#include "uCsvFile.h"
#include "uDialogs.h"
#include "uPasteBox.h"
#include "uPreviewModel.h"
#include "uAddressLines.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QUnhandledException>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <new>

namespace {

// The locale is fixed so that counts look the same on every system: 1234 becomes "1,234".
QString Number(std::size_t AValue) { return QLocale(QLocale::English).toString(static_cast<qulonglong>(AValue)); }

// Runs on a worker. QtConcurrent::run stores its own copies of both arguments, so the dialog may
// go while this still reads.
TAddManyPreview ReadPastedLines(const QString& AText, const QStringList& AListAddresses) {
  return BuildAddManyPreview(ReadAddressLines(AText), AListAddresses);
}

}  // namespace

// Runs on a worker, so it touches no widget: what goes wrong with the file comes back as a refused
// preview that names the file without its folder.
TAddManyPreview ReadImportFile(const QString& APath, const QStringList& AListAddresses) {
  QFile file(APath);
  if (!file.open(QIODevice::ReadOnly))
    return RefusedPreview(QStringLiteral("%1: %2").arg(QFileInfo(APath).fileName(), file.errorString()));
  // A file says its size; a device or a pipe does not, so it is read to one byte past the bound.
  const QByteArray bytes = file.size() > MaxCsvBytes ? QByteArray() : file.read(MaxCsvBytes + 1);
  // The first test catches a file whose stated size is too big, which was not read at all; the
  // second catches a source without a size that delivered the extra byte. The shift turns bytes
  // into whole megabytes: 4194304 >> 20 is 4.
  if (file.size() > MaxCsvBytes || bytes.size() > MaxCsvBytes)
    return RefusedPreview(QStringLiteral("%1 is larger than %2 MB").arg(QFileInfo(APath).fileName()).arg(MaxCsvBytes >> 20));
  QString error;
  TAddressReading reading = ReadDeviceCsv(bytes, error);
  if (!error.isEmpty()) return RefusedPreview(QStringLiteral("%1: %2").arg(QFileInfo(APath).fileName(), error));
  return BuildAddManyPreview(std::move(reading), AListAddresses);
}

// The addresses are a snapshot taken at opening; each reading is given this same list.
TfmAddMany::TfmAddMany(QStringList AListAddresses, QWidget* AParent)
    : QDialog(AParent), fListAddresses(std::move(AListAddresses)) {
  CreateComponents();
  // Connected before any future is set, so that no finished signal can be missed.
  connect(&fWatcher, &QFutureWatcher<TAddManyPreview>::finished, this, [this] { PreviewFinished(); });
  ShowSummary();
}

// A preview still being built runs on to its end on the worker with its own copies; the
// watcher goes with the dialog, so its result is dropped.
TfmAddMany::~TfmAddMany() = default;

void TfmAddMany::CreateComponents() {
  setObjectName(QStringLiteral("fmAddMany"));
  setWindowTitle(QStringLiteral("Add Many"));
  resize(560, 480);

  edLines = new TPasteBox(this);
  edLines->setObjectName(QStringLiteral("edLines"));
  edLines->setPlaceholderText(
      QStringLiteral("One a line: 10.0.0.5, printer, 10.0.0.5, 10.0.0.5 printer, host.example, "
                     "10.0.0.1-10.0.0.50, 10.0.0.1-50, 10.0.0.0/24, fd77::11, fd77::1-ff, fd77::/120"));
  btImport = new QPushButton(QStringLiteral("Import..."), this);
  btImport->setObjectName(QStringLiteral("btImport"));
  btPreview = new QPushButton(QStringLiteral("Preview"), this);
  btPreview->setObjectName(QStringLiteral("btPreview"));

  fModel = new TPreviewModel(this);
  grPreview = new QTableView(this);
  grPreview->setObjectName(QStringLiteral("grPreview"));
  grPreview->setModel(fModel);
  grPreview->verticalHeader()->hide();
  grPreview->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  grPreview->horizontalHeader()->setStretchLastSection(true);
  grPreview->setSelectionMode(QAbstractItemView::NoSelection);
  grPreview->setColumnWidth(TPreviewModel::ColName, 160);
  grPreview->setColumnWidth(TPreviewModel::ColAddress, 140);

  lbSummary = new QLabel(this);
  lbSummary->setObjectName(QStringLiteral("lbSummary"));
  lbSummary->setWordWrap(true);
  cbAddDuplicates = new QCheckBox(QStringLiteral("Add duplicates too"), this);
  cbAddDuplicates->setObjectName(QStringLiteral("cbAddDuplicates"));

  bbButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  bbButtons->setObjectName(QStringLiteral("bbButtons"));
  // The standard Ok button is kept and only relabelled, so the box still emits accepted for it.
  btAddDevices = bbButtons->button(QDialogButtonBox::Ok);
  btAddDevices->setObjectName(QStringLiteral("btAddDevices"));
  btAddDevices->setText(QStringLiteral("Add"));

  auto* sources = new QHBoxLayout;
  sources->addWidget(btPreview);
  sources->addWidget(btImport);
  sources->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edLines, 2);
  layout->addLayout(sources);
  layout->addWidget(grPreview, 3);
  layout->addWidget(lbSummary);
  layout->addWidget(cbAddDuplicates);
  layout->addWidget(bbButtons);

  connect(btPreview, &QPushButton::clicked, this, [this] { btPreviewClick(); });
  connect(btImport, &QPushButton::clicked, this, [this] { btImportClick(); });
  // An edit also outdates a preview that came from an imported file.
  connect(edLines, &QPlainTextEdit::textChanged, this, [this] { PreviewOutdated(); });
  connect(edLines, &TPasteBox::PasteRefused, this, [this](const QString& AReason) { ShowRefusal(AReason); });
  connect(cbAddDuplicates, &QCheckBox::toggled, this, [this] { ShowSummary(); });
  connect(bbButtons, &QDialogButtonBox::accepted, this, &TfmAddMany::accept);
  connect(bbButtons, &QDialogButtonBox::rejected, this, &TfmAddMany::reject);
}

void TfmAddMany::btPreviewClick() {
  // Refused before the text is copied out of the box.
  const QTextDocument* document = edLines->document();
  // The document knows its length without building the whole string.
  const qsizetype length = document->characterCount() - 1;  // less the closing paragraph separator
  if (length > MaxPasteLength) {
    ShowRefusal(PasteLengthRefusal(length, document->findBlock(MaxPasteLength).blockNumber() + 1));
    return;
  }
  // The text is taken here because a worker must not touch the widget.
  StartPreview(QtConcurrent::run(ReadPastedLines, edLines->toPlainText(), fListAddresses));
}

// Through the worker all the same, so that the refusal supersedes a reading under way.
void TfmAddMany::ShowRefusal(const QString& AReason) {
  StartPreview(QtConcurrent::run([AReason] { return RefusedPreview(AReason); }));
}

void TfmAddMany::btImportClick() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Import"), QString(),
                                                    QStringLiteral("CSV files (*.csv);;All files (*)"));
  // The path is empty when the user cancels; the preview on show then stays valid.
  if (!path.isEmpty()) ImportFile(path);
}

void TfmAddMany::ImportFile(const QString& APath) {
  StartPreview(QtConcurrent::run(ReadImportFile, APath, fListAddresses));
}

// The flags change before the future is set. The watcher reports through the event loop, so even a
// future that is already finished reaches PreviewFinished only after "Reading..." was set.
void TfmAddMany::StartPreview(QFuture<TAddManyPreview> AFuture) {
  fPreviewShown = false;
  fBuilding = true;
  // Setting a new future drops the older one's result.
  fWatcher.setFuture(std::move(AFuture));
  ShowSummary();
}

void TfmAddMany::PreviewFinished() {
  // A reading that ran out of memory leaves the dialog, and the list behind it, as they were.
  try {
    // result() rethrows here what the worker threw, which is why the handlers surround this call.
    ShowPreview(fWatcher.result());
  } catch (const std::bad_alloc&) {
    ShowOutOfMemory();
  } catch (const QUnhandledException& error) {
    try {
      // QtConcurrent wraps an exception that is not a QException; rethrowing the inner one lets
      // the handlers below tell lack of memory from other errors.
      if (error.exception()) std::rethrow_exception(error.exception());
      ShowPreview(RefusedPreview(QStringLiteral("Reading failed")));
    } catch (const std::bad_alloc&) {
      ShowOutOfMemory();
    } catch (const std::exception& inner) {
      ShowPreview(RefusedPreview(QStringLiteral("Reading failed: %1").arg(QString::fromUtf8(inner.what()))));
    }
  }
}

// The refused preview goes in first, so the dialog has left its reading state by the time the
// error box appears.
void TfmAddMany::ShowOutOfMemory() {
  const QString message = QStringLiteral("Not enough memory to read this; nothing was added");
  ShowPreview(RefusedPreview(message));
  ShowErrorBox(this, message);
}

void TfmAddMany::ShowPreview(TAddManyPreview APreview) {
  // The model is given the address of fPreview, so it is detached while the contents are replaced
  // and attached again afterwards.
  fModel->SetPreview(nullptr);
  fPreview = std::move(APreview);
  fModel->SetPreview(&fPreview);
  fPreviewShown = true;
  fBuilding = false;
  ShowSummary();
  // Emitted last, when Devices() and the buttons already match the new preview.
  emit PreviewShown();
}

// The table keeps its rows; only the flag falls, which disables Add until the next preview.
void TfmAddMany::PreviewOutdated() {
  if (!fPreviewShown) return;
  fPreviewShown = false;
  ShowSummary();
}

std::vector<TPreviewDevice> TfmAddMany::Devices() const {
  if (!fPreviewShown) return {};
  return DevicesToAdd(fPreview, cbAddDuplicates->isChecked());
}

// The states are tested in order: reading, nothing valid to show, refused, then the counts. It
// must run after each change of the flags, the preview or the duplicates box.
void TfmAddMany::ShowSummary() {
  QString text;
  bool refused = false;
  if (Building()) {
    text = QStringLiteral("Reading...");
  } else if (!fPreviewShown) {
    text = QStringLiteral("Preview the text, or import a CSV file (name,address), to see what will be added.");
  } else if (!fPreview.Refusal.isEmpty()) {
    text = fPreview.Refusal + QLatin1Char('.');
    refused = true;
  } else {
    // With 10 devices of which 3 are duplicates, 7 are added while the box is clear and 10 when it
    // is ticked.
    const std::size_t adding =
        fPreview.Devices.size() - (cbAddDuplicates->isChecked() ? 0 : fPreview.DuplicateCount);
    text = QStringLiteral("%1 devices will be added").arg(Number(adding));
    if (fPreview.DuplicateCount > 0)
      text += cbAddDuplicates->isChecked()
                  ? QStringLiteral(", %1 of them already listed").arg(Number(fPreview.DuplicateCount))
                  : QStringLiteral("; %1 duplicates are skipped").arg(Number(fPreview.DuplicateCount));
    if (fPreview.UnreadableCount > 0)
      text += QStringLiteral("; %1 lines are unreadable and left out").arg(Number(fPreview.UnreadableCount));
    text += QLatin1Char('.');
    const QString limit = ListLimitRefusal(fPreview.ListCount, adding);
    // A list limit replaces the counts altogether and blocks Add, but ticking or clearing the
    // duplicates box works it out anew.
    if (!limit.isEmpty()) {
      text = limit + QLatin1Char('.');
      refused = true;
    }
  }
  lbSummary->setText(text);
  lbSummary->setStyleSheet(refused ? QStringLiteral("color: rgb(176, 0, 0);") : QString());
  // Duplicates alone leave nothing to add: with 3 devices, all duplicates, Add is enabled only
  // while the box is ticked.
  btAddDevices->setEnabled(fPreviewShown && !refused && !fPreview.Devices.empty() &&
                           (cbAddDuplicates->isChecked() || fPreview.DuplicateCount < fPreview.Devices.size()));
}

// Checks again instead of relying on the disabled button, since accept() can also be called
// directly. Each early return leaves the dialog open with its preview intact.
void TfmAddMany::accept() {
  if (!fPreviewShown || Building()) return;
  const std::vector<TPreviewDevice> devices = Devices();
  const QString refusal =
      fPreview.Refusal.isEmpty() ? ListLimitRefusal(fPreview.ListCount, devices.size()) : fPreview.Refusal;
  if (!refusal.isEmpty()) {
    ShowErrorBox(this, refusal);
    return;
  }
  if (devices.empty()) return;
  QDialog::accept();
}
