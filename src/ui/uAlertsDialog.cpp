/*
 * Builds a small settings form in code, fills it from an options object and writes the widgets'
 * values back on request. The constructor creates the widgets before Load fills them, as Load goes
 * through the pointers CreateComponents sets. OK and Cancel only end the dialog; neither writes an
 * option, so a caller that wants the edits calls SaveTo after the dialog was accepted. Browse
 * changes just the text of the command field, which is saved with the rest.
 */
#include "uAlertsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "uAlertCommand.h"
#include "uOptions.h"

namespace {

// A spin box over the option's own range, so the dialog and the file agree on the limits.
void SetRange(QSpinBox* ABox, TOptionId AId) {
  const TOptionInfo& info = OptionInfo(AId);
  ABox->setRange(info.Min, info.Max);
}

}  // namespace

TAlertsDialog::TAlertsDialog(const TOptions& AOptions, QWidget* AParent) : QDialog(AParent) {
  setObjectName(QStringLiteral("dlAlerts"));
  setWindowTitle(QStringLiteral("Alerts"));
  CreateComponents();
  Load(AOptions);
}

void TAlertsDialog::CreateComponents() {
  auto* layout = new QVBoxLayout(this);
  cbNotify = new QCheckBox(QStringLiteral("Desktop notifications"), this);
  cbNotify->setObjectName(QStringLiteral("cbNotify"));
  cbTrayIcon = new QCheckBox(QStringLiteral("Tray icon"), this);
  cbTrayIcon->setObjectName(QStringLiteral("cbTrayIcon"));
  layout->addWidget(cbNotify);
  layout->addWidget(cbTrayIcon);

  auto* form = new QFormLayout;
  auto* command = new QHBoxLayout;
  edAlertCommand = new QLineEdit(this);
  edAlertCommand->setObjectName(QStringLiteral("edAlertCommand"));
  edAlertCommand->setPlaceholderText(QStringLiteral("none"));
  edAlertCommand->setMinimumWidth(260);
  btBrowse = new QPushButton(QStringLiteral("Browse..."), this);
  btBrowse->setObjectName(QStringLiteral("btBrowse"));
  command->addWidget(edAlertCommand, 1);
  command->addWidget(btBrowse);
  form->addRow(QStringLiteral("Command on change:"), command);

  seFlapChanges = new QSpinBox(this);
  seFlapChanges->setObjectName(QStringLiteral("seFlapChanges"));
  SetRange(seFlapChanges, opFlapChanges);
  seFlapChanges->setSuffix(QStringLiteral(" changes in 10 min"));
  form->addRow(QStringLiteral("Flapping above:"), seFlapChanges);

  seSlowAboveMs = new QSpinBox(this);
  seSlowAboveMs->setObjectName(QStringLiteral("seSlowAboveMs"));
  SetRange(seSlowAboveMs, opSlowAboveMs);
  seSlowAboveMs->setSuffix(QStringLiteral(" ms"));
  // QSpinBox shows this text in place of the number when the value is the box's minimum, so "off"
  // stands for 0 only while the option's Min is 0. value() still returns the number, and SaveTo
  // needs no special case.
  seSlowAboveMs->setSpecialValueText(QStringLiteral("off"));  // 0
  form->addRow(QStringLiteral("Slow above:"), seSlowAboveMs);
  layout->addLayout(form);

  bbButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  bbButtons->setObjectName(QStringLiteral("bbButtons"));
  layout->addWidget(bbButtons);

  connect(bbButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(bbButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(btBrowse, &QPushButton::clicked, this, [this] { btBrowseClick(); });
}

void TAlertsDialog::Load(const TOptions& AOptions) {
  cbNotify->setChecked(AOptions.Notify());
  cbTrayIcon->setChecked(AOptions.TrayIcon());
  edAlertCommand->setText(AOptions.AlertCommand());
  // setValue clamps to the box's range, so SetRange must have run by now: within QSpinBox's
  // default range of 0 to 99, a stored 250 would show, and later be saved, as 99.
  seFlapChanges->setValue(AOptions.FlapChanges());
  seSlowAboveMs->setValue(AOptions.SlowAboveMs());
}

void TAlertsDialog::SaveTo(TOptions& AOptions) const {
  AOptions.SetBool(opNotify, cbNotify->isChecked());
  AOptions.SetBool(opTrayIcon, cbTrayIcon->isChecked());
  // The command is a program's path, started without a shell: blanks around it are no part of it.
  AOptions.SetText(opAlertCommand, edAlertCommand->text().trimmed());
  AOptions.SetInt(opFlapChanges, seFlapChanges->value());
  AOptions.SetInt(opSlowAboveMs, seSlowAboveMs->value());
}

void TAlertsDialog::btBrowseClick() {
  QFileDialog dialog(this, QStringLiteral("Command on change"));
  dialog.setObjectName(QStringLiteral("BrowseDialog"));
  // The same dialog everywhere, and one a test can answer.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Splits as the command line is split, with double quotes honoured, so a quoted path with blanks
  // comes back as one word.
  const QStringList current = QProcess::splitCommand(edAlertCommand->text());
  // The first word is the program: "/opt/tools/run -v" opens the dialog in /opt/tools. A bare name
  // without a slash resolves to the working directory, and an empty field leaves the dialog's own
  // starting directory.
  if (!current.isEmpty()) dialog.setDirectory(QFileInfo(current.constFirst()).absolutePath());
  // Cancelling leaves the field as it was; a chosen file replaces its whole text, arguments
  // included.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // The setting splits at blanks: a path with one is quoted to stay one program.
  edAlertCommand->setText(AlertCommandQuoted(dialog.selectedFiles().constFirst()));
}
