#include "uImageList.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// Rendered at these sizes so that the images stay crisp on scaled screens too.
constexpr int RenderSizes[] = {16, 32, 48};

}  // namespace

static void InitImageResources() {
#ifdef OSTAVEL_HAVE_IMAGES
  // The images live in a static library's resource; make sure it is registered.
  // Registering twice is harmless.
  Q_INIT_RESOURCE(images);
#endif
}

QIcon TImageList::SvgIcon(const QString& APath) {
  InitImageResources();
  QSvgRenderer renderer(APath);
  if (!renderer.isValid()) return {};
  QIcon icon;
  for (const int size : RenderSizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

TImageList::TImageList(QObject* AParent) : QObject(AParent) {
  setObjectName(QStringLiteral("ImageList"));
  InitImageResources();
  for (int i = 0; i < Count; ++i) {
    const QString path = ResourcePath(i);
    if (QFile::exists(path)) fIcons[static_cast<std::size_t>(i)] = SvgIcon(path);
  }
}

QString TImageList::ResourcePath(int AIndex) {
  return QStringLiteral(":/images/%1.svg").arg(AIndex, 2, 10, QLatin1Char('0'));
}

QIcon TImageList::Icon(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count) return {};
  return fIcons[static_cast<std::size_t>(AIndex)];
}

void TImageList::Draw(QPainter& APainter, const QPoint& ATopLeft, int AIndex) const {
  const QIcon icon = Icon(AIndex);
  if (icon.isNull()) return;
  icon.paint(&APainter, QRect(ATopLeft, QSize(ImageSize, ImageSize)));
}
