// The window's 17 images (16 x 16), indexed as the toolbar, the menus and the grid use them.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QRect>

#include <array>

class QPainter;

constexpr int ImgPower = 0;
constexpr int ImgTools = 1;
constexpr int ImgAbout = 2;
// 3 online, 4 offline and 15 the ping marker are named in uScanWindow.h.
constexpr int ImgRun = 5;
constexpr int ImgPause = 6;
constexpr int ImgStop = 7;
constexpr int ImgAdd = 8;
constexpr int ImgDelete = 9;
constexpr int ImgInfo = 10;
constexpr int ImgLocalIP = 11;
constexpr int ImgBrowser = 12;
constexpr int ImgScanInterval = 13;
constexpr int ImgPingTimeout = 14;
constexpr int ImgCopy = 16;

class TImageList : public QObject {
  Q_OBJECT
 public:
  static constexpr int Count = 17;
  static constexpr int ImageSize = 16;

  explicit TImageList(QObject* AParent = nullptr);

  // The image at AIndex, or a null icon for an index outside the list or a missing file.
  QIcon Icon(int AIndex) const;
  // Draws image AIndex at its natural size (16 x 16) with its top-left corner at ATopLeft.
  void Draw(QPainter& APainter, const QPoint& ATopLeft, int AIndex) const;
  // The resource path of image AIndex (":/images/NN.svg").
  static QString ResourcePath(int AIndex);
  // An SVG file drawn at several sizes, so it stays sharp on scaled screens; null when the
  // file is missing or no valid SVG.
  static QIcon SvgIcon(const QString& APath);

 private:
  std::array<QIcon, Count> fIcons;
};
