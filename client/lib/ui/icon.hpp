#pragma once
// A line icon by name, drawn from a path on a 24 × 24 grid; the app needs no image plugin for it.
// New shapes go into the table in icon.cpp.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velmo::client {

class Icon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY changed)

 public:
  explicit Icon(QQuickItem* parent = nullptr);

  [[nodiscard]] const QString& name() const { return _name; }
  [[nodiscard]] QColor color() const { return _color; }
  [[nodiscard]] qreal lineWidth() const { return _lineWidth; }
  void setName(const QString& name);
  void setColor(const QColor& color);
  void setLineWidth(qreal width);

  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QString _name;
  QColor _color{0x98, 0xA2, 0xB8};
  qreal _lineWidth = 2;
};

}  // namespace velmo::client
