#include "ui/Artwork.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace orvanta::ui {
namespace {

const QColor kAccent(0x1f, 0x6f, 0xb2);
const QColor kAccentDark(0x12, 0x3f, 0x6b);

// A memory card outline, used by the icon and the banner.
QPainterPath CardPath(QRectF r) {
  const qreal notch = r.width() * 0.28;
  QPainterPath path;
  path.moveTo(r.left() + notch, r.top());
  path.lineTo(r.right(), r.top());
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.lineTo(r.left(), r.top() + notch);
  path.closeSubpath();
  return path;
}

void DrawCard(QPainter& p, QRectF r, const QColor& fill) {
  p.setPen(QPen(Qt::white, r.width() * 0.05));
  p.setBrush(fill);
  p.drawPath(CardPath(r));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 200));
  const qreal w = r.width() * 0.1;
  for (int i = 0; i < 4; ++i)
    p.drawRect(QRectF(r.left() + r.width() * (0.35 + 0.15 * i), r.top() + r.height() * 0.08, w,
                      r.height() * 0.2));
}

}  // namespace

QPixmap BannerPixmap(int width, int height, const QString& title, const QString& subtitle) {
  QPixmap pixmap(std::max(width, 1), std::max(height, 1));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, kAccentDark);
  gradient.setColorAt(1, kAccent);
  p.fillRect(pixmap.rect(), gradient);
  // Faint sector rings behind the text: a platter seen from above.
  p.setPen(QPen(QColor(255, 255, 255, 28), 2));
  for (int i = 1; i <= 6; ++i) {
    const int radius = height * i / 3;
    p.drawEllipse(QPoint(width - height, height / 2), radius, radius);
  }
  const qreal cardHeight = height * 0.62;
  DrawCard(p, QRectF(height * 0.3, (height - cardHeight) / 2, cardHeight * 0.78, cardHeight),
           kAccent.lighter(130));
  const int textLeft = static_cast<int>(height * 0.3 + cardHeight * 0.78 + height * 0.3);
  QFont titleFont("Sans Serif", 1, QFont::Bold);
  titleFont.setPixelSize(std::max(12, height * 30 / 100));
  // A long title on a narrow banner gets a smaller font rather than losing its end.
  const int room = width - textLeft - height / 8;
  while (titleFont.pixelSize() > 12 && QFontMetrics(titleFont).horizontalAdvance(title) > room)
    titleFont.setPixelSize(titleFont.pixelSize() - 1);
  p.setFont(titleFont);
  p.setPen(Qt::white);
  p.drawText(QRect(textLeft, 0, width - textLeft, height * 60 / 100),
             Qt::AlignLeft | Qt::AlignBottom, title);
  QFont subFont("Sans Serif");
  subFont.setPixelSize(std::max(10, height * 14 / 100));
  p.setFont(subFont);
  p.setPen(QColor(255, 255, 255, 210));
  p.drawText(QRect(textLeft, height * 62 / 100, width - textLeft, height * 30 / 100),
             Qt::AlignLeft | Qt::AlignTop, subtitle);
  return pixmap;
}

QPixmap ModePixmap(Mode mode, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  static const QColor colours[] = {kAccent,
                                   QColor(0x1f, 0x8a, 0x70),
                                   QColor(0x5b, 0x4b, 0xb7),
                                   QColor(0xd9, 0x6c, 0x1e),
                                   QColor(0xc2, 0x3b, 0x5a),
                                   QColor(0x39, 0x6a, 0x8c)};
  const QColor colour = colours[static_cast<int>(mode) % 6];
  const qreal s = size;
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
  p.setPen(QPen(Qt::white, s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (mode) {
    case Mode::Basic:  // a folder under a magnifier
      p.drawRect(QRectF(s * 0.2, s * 0.3, s * 0.45, s * 0.33));
      p.drawEllipse(QRectF(s * 0.45, s * 0.45, s * 0.25, s * 0.25));
      p.drawLine(QPointF(s * 0.66, s * 0.66), QPointF(s * 0.8, s * 0.8));
      break;
    case Mode::Deep:  // stacked layers
      for (int i = 0; i < 3; ++i) {
        const qreal y = s * (0.3 + 0.17 * i);
        QPolygonF layer({QPointF(s * 0.2, y), QPointF(s * 0.5, y - s * 0.1), QPointF(s * 0.8, y),
                         QPointF(s * 0.5, y + s * 0.1)});
        p.drawPolygon(layer);
      }
      break;
    case Mode::Photo:  // a camera
      p.drawRoundedRect(QRectF(s * 0.18, s * 0.32, s * 0.64, s * 0.42), s * 0.06, s * 0.06);
      p.drawEllipse(QPointF(s * 0.5, s * 0.53), s * 0.13, s * 0.13);
      p.drawLine(QPointF(s * 0.38, s * 0.32), QPointF(s * 0.43, s * 0.24));
      p.drawLine(QPointF(s * 0.43, s * 0.24), QPointF(s * 0.57, s * 0.24));
      p.drawLine(QPointF(s * 0.57, s * 0.24), QPointF(s * 0.62, s * 0.32));
      break;
    case Mode::Video: {  // a play button in a frame
      p.drawRoundedRect(QRectF(s * 0.18, s * 0.25, s * 0.64, s * 0.5), s * 0.06, s * 0.06);
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygonF(
          {QPointF(s * 0.43, s * 0.38), QPointF(s * 0.62, s * 0.5), QPointF(s * 0.43, s * 0.62)}));
      break;
    }
    case Mode::Signature: {  // a header signature: a wave over bytes
      QPainterPath wave;
      wave.moveTo(s * 0.18, s * 0.45);
      wave.cubicTo(s * 0.32, s * 0.2, s * 0.4, s * 0.7, s * 0.55, s * 0.45);
      wave.cubicTo(s * 0.65, s * 0.28, s * 0.75, s * 0.5, s * 0.82, s * 0.4);
      p.drawPath(wave);
      for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(s * (0.2 + 0.17 * i), s * 0.72),
                   QPointF(s * (0.3 + 0.17 * i), s * 0.72));
      break;
    }
    case Mode::Main:
      DrawCard(p, QRectF(s * 0.22, s * 0.15, s * 0.56, s * 0.7), colour.lighter(130));
      break;
  }
  return pixmap;
}

BannerWidget::BannerWidget(QString title, QString subtitle, int height, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), subtitle_(std::move(subtitle)) {
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void BannerWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, BannerPixmap(width(), height(), title_, subtitle_));
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(ModePixmap(Mode::Main, size));
  return icon;
}

}  // namespace orvanta::ui
