// The About box: the maker, the product and its version, shown modally from the Tools menu.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QShowEvent;
class QKeyEvent;

class TfmAbout : public QDialog {
  Q_OBJECT
 public:
  static constexpr int ClientWidth = 240;
  static constexpr int ClientHeight = 122;

  explicit TfmAbout(QWidget* parent = nullptr);

  // The banner's rich text: the maker's name in bold 16 pt with the initial capital of each
  // word in red, then the web address and the author line in 10 pt, all centred.
  static QString BannerHtml(const QString& AMaker, const QString& AWebAddress,
                            const QString& AAuthor);

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  // Runs each time the box is shown, before it becomes visible.
  void FormShow();
  void CentreOverParent();
  void CreateComponents();

  QLabel* RTFLabel1 = nullptr;
  QLabel* laProgramName = nullptr;
  QPushButton* btOK = nullptr;
  QLabel* laProgramVersion = nullptr;
  QLabel* Label1 = nullptr;

  // The version values, read once when the box is created.
  QString fProductName;
  QString fFileVersion;
};
