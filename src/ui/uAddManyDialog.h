// Add Many: a text box of addresses, names, ranges and blocks, or a CSV file, previewed
// before anything is added. The preview is built on a worker (a paste may hold 65,536
// addresses); the dialog answers meanwhile, and a newer preview supersedes one under way.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QStringList>

#include <vector>

#include "uAddManyPreview.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTableView;
class TPasteBox;
class TPreviewModel;

class TfmAddMany : public QDialog {
  Q_OBJECT
 public:
  // AListAddresses: the addresses in the list now, against which duplicates are found.
  explicit TfmAddMany(QStringList AListAddresses, QWidget* AParent = nullptr);
  ~TfmAddMany() override;

  // Components, named as their object names.
  TPasteBox* edLines;
  QPushButton* btImport;
  QPushButton* btPreview;
  QTableView* grPreview;
  QLabel* lbSummary;
  QCheckBox* cbAddDuplicates;
  QDialogButtonBox* bbButtons;  // Add and Cancel
  QPushButton* btAddDevices;

  // Reads the text box into the preview.
  void btPreviewClick();
  // Asks for a CSV file and reads it into the preview.
  void btImportClick();
  // Reads the CSV file at APath into the preview.
  void ImportFile(const QString& APath);
  // Whether a preview is being built.
  bool Building() const { return fBuilding; }
  const TAddManyPreview& Preview() const { return fPreview; }
  // What Add adds: the previewed devices, duplicates only when asked for.
  std::vector<TPreviewDevice> Devices() const;

  void accept() override;
  // Shows the preview AFuture gives when it finishes; a newer start supersedes it.
  void StartPreview(QFuture<TAddManyPreview> AFuture);

 signals:
  // A preview was built and is shown.
  void PreviewShown();

 private:
  void CreateComponents();
  void ShowRefusal(const QString& AReason);
  void PreviewFinished();
  void ShowOutOfMemory();
  void ShowPreview(TAddManyPreview APreview);
  void ShowSummary();
  void PreviewOutdated();

  const QStringList fListAddresses;
  TPreviewModel* fModel;
  TAddManyPreview fPreview;
  bool fPreviewShown = false;  // whether fPreview is what Add would add
  bool fBuilding = false;      // from a start until its preview is shown
  QFutureWatcher<TAddManyPreview> fWatcher;
};

// Reads a CSV file for Add Many (blocking: on a worker).
TAddManyPreview ReadImportFile(const QString& APath, const QStringList& AListAddresses);
