// The Add Many text box. A paste (or a drop) that would make the text longer than the reader
// takes is refused before it reaches the box: laying out megabytes of text would stall the
// window long before Preview could refuse it. Lines are not wrapped, which keeps the layout of
// one very long line linear in its length, and a list of addresses reads best unwrapped.
#pragma once

#include <QPlainTextEdit>
#include <QString>

class TPasteBox : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TPasteBox(QWidget* AParent = nullptr);

 signals:
  // A paste was refused; AReason says why, naming the line that passes the bound.
  void PasteRefused(const QString& AReason);

 protected:
  void insertFromMimeData(const QMimeData* ASource) override;
};
