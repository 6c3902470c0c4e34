/*
 * Draws a named single-colour icon as a Qt Quick item. The name selects a row in a fixed table of
 * path commands, pathOf turns the commands into a painter path, and paint scales the 24 × 24 grid
 * to the item's size before filling or stroking it. The setters only store a value and emit
 * changed, which schedules the repaint, so changes to several properties can end in one repaint.
 */
#include "client/lib/ui/icon.hpp"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStringList>

namespace velmo::client {

namespace {

struct Shape {
  // SVG-like commands on the 24 × 24 grid, absolute only: M, L, H, V, C, Z, and "O cx cy r" for a circle.
  const char* path;
  // Filled shapes ignore the line width; the others are drawn as outlines.
  bool filled = false;
};

// Built on the first call and kept for the life of the program, so the iterators and references
// that paint takes from it stay valid.
const QHash<QString, Shape>& shapes() {
  static const QHash<QString, Shape> table{
      {u"cloudOff"_qs,
       {"M7 18 H17 C19.5 18 21 16.2 21 14.2 C21 12.2 19.6 10.6 17.8 10.3 C17.2 7.3 14.8 5.2 12 5.2 "
        "C9.6 5.2 7.6 6.7 6.8 8.8 C4.6 9.1 3 10.9 3 13.3 C3 15.9 4.9 18 7 18 Z M3 3 L21 21"}},
      {u"shield"_qs,
       {"M12 2.5 L19.5 5.5 V11 C19.5 15.8 16.3 19.7 12 21.5 C7.7 19.7 4.5 15.8 4.5 11 V5.5 Z "
        "M8.7 11.8 L11 14.1 L15.5 9.6"}},
      {u"box"_qs, {"M3.5 7.5 L12 3.5 L20.5 7.5 V16.5 L12 20.5 L3.5 16.5 Z M3.5 7.5 L12 11.5 L20.5 7.5 M12 11.5 V20.5"}},
      {u"eyeOff"_qs,
       {"M2.5 12 C5 7 8.5 5.5 12 5.5 C15.5 5.5 19 7 21.5 12 C19 17 15.5 18.5 12 18.5 C8.5 18.5 5 17 2.5 12 Z "
        "O 12 12 3 M4 4 L20 20"}},
      {u"error"_qs, {"O 12 12 9 M12 7.5 V13 M12 16.4 V16.6"}},
      {u"mail"_qs, {"M3.5 6 H20.5 V18 H3.5 Z M3.5 6.5 L12 13 L20.5 6.5"}},
      {u"hourglass"_qs,
       {"M6 3 H18 M6 21 H18 M7.5 3 C7.5 9 11.5 10 11.5 12 C11.5 14 7.5 15 7.5 21 M16.5 3 C16.5 9 12.5 10 12.5 12 "
        "C12.5 14 16.5 15 16.5 21"}},
      {u"bolt"_qs, {"M13 2.5 L5 13.5 H11.5 L10.5 21.5 L19 10 H12.5 Z"}},
      {u"check"_qs, {"M5.5 12.5 L10 17 L18.5 7.5"}},
      {u"shieldOutline"_qs,
       {"M12 2.5 L19.5 5.5 V11 C19.5 15.8 16.3 19.7 12 21.5 C7.7 19.7 4.5 15.8 4.5 11 V5.5 Z"}},
      {u"arrowBack"_qs, {"M19 12 H5 M11 6 L5 12 L11 18"}},
      {u"chevron"_qs, {"M9 5 L16 12 L9 19"}},
      {u"expandMore"_qs, {"M6 9 L12 15 L18 9"}},
      {u"expandLess"_qs, {"M6 15 L12 9 L18 15"}},
      {u"openInNew"_qs, {"M14 4 H20 V10 M20 4 L11 13 M18 14 V20 H4 V6 H10"}},
      {u"tune"_qs, {"M4 7 H13 M17 7 H20 M15 5 V9 M4 17 H7 M11 17 H20 M9 15 V19"}},
      {u"more"_qs, {"O 12 5 1.6 O 12 12 1.6 O 12 19 1.6", true}},
      {u"iphone"_qs,
       {"M8 2.5 H16 C17.1 2.5 18 3.4 18 4.5 V19.5 C18 20.6 17.1 21.5 16 21.5 H8 C6.9 21.5 6 20.6 6 19.5 V4.5 "
        "C6 3.4 6.9 2.5 8 2.5 Z M10.5 5 H13.5 M11 18.5 H13"}},
      {u"android"_qs,
       {"M7 3 H17 C17.8 3 18.5 3.7 18.5 4.5 V19.5 C18.5 20.3 17.8 21 17 21 H7 C6.2 21 5.5 20.3 5.5 19.5 V4.5 "
        "C5.5 3.7 6.2 3 7 3 Z M5.5 6 H18.5 M5.5 17.5 H18.5"}},
      {u"laptop_mac"_qs, {"M5 5.5 H19 C19.6 5.5 20 5.9 20 6.5 V16 H4 V6.5 C4 5.9 4.4 5.5 5 5.5 Z M2 18.5 H22"}},
      {u"desktop_windows"_qs, {"M3.5 4 H20.5 V15.5 H3.5 Z M9 20 H15 M12 15.5 V20"}},
      {u"devices"_qs, {"M3 5 H16 V14 H3 Z M7 18 H11 M9 14 V18 M17.5 9 H21 V19 H17.5 Z"}},
      {u"dot"_qs, {"O 12 12 4", true}},
  };
  return table;
}

// Splits the commands into tokens and runs them in order. Spaces are put around each letter first,
// so "M9 5" becomes "M", "9", "5". Each command needs its own letter: extra coordinates after a
// command are not read as a repeat of it, but end the parsing with a warning.
QPainterPath pathOf(const char* commands) {
  static const QRegularExpression letter(QStringLiteral("([A-Za-z])"));
  const QStringList tokens =
      QString::fromLatin1(commands).replace(letter, QStringLiteral(" \\1 ")).split(u' ', Qt::SkipEmptyParts);
  QPainterPath path;
  qsizetype at = 0;
  // Takes the next token as a coordinate. Past the end it yields 0, so a command cut short never
  // reads outside the list.
  const auto number = [&] { return at < tokens.size() ? tokens[at++].toDouble() : 0.0; };
  while (at < tokens.size()) {
    const QChar command = tokens[at++][0];
    // H and V give one coordinate only; the other one is kept from here.
    const QPointF current = path.currentPosition();
    if (command == u'M' || command == u'L') {
      // Read into variables first, because C++ does not fix the order in which function arguments
      // are evaluated and x and y could be swapped.
      const double x = number();
      const double y = number();
      command == u'M' ? path.moveTo(x, y) : path.lineTo(x, y);
    } else if (command == u'H') {
      path.lineTo(number(), current.y());
    } else if (command == u'V') {
      path.lineTo(current.x(), number());
    } else if (command == u'C') {
      double v[6];
      for (double& value : v) value = number();
      path.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]);
    } else if (command == u'O') {
      const double x = number();
      const double y = number();
      const double r = number();
      // The circle is a subpath of its own and moves the current position, so in the table it is
      // followed by M, by another O or by nothing.
      path.addEllipse(QPointF(x, y), r, r);
    } else if (command == u'Z') {
      path.closeSubpath();
    } else {
      qWarning("icon path: unknown command %c", command.toLatin1());
      // What was built so far is still returned and drawn.
      break;
    }
  }
  return path;
}

}  // namespace

Icon::Icon(QQuickItem* parent) : QQuickPaintedItem(parent) {
  // The size of the grid, so an icon without an explicit size is drawn at scale 1.
  setImplicitSize(24, 24);
  setAntialiasing(true);
  // One connection serves every property, so a new setter only has to emit changed to get its
  // repaint.
  connect(this, &Icon::changed, this, [this] { update(); });
}

void Icon::setName(const QString& name) {
  if (name == _name) return;
  _name = name;
  emit changed();
}

void Icon::setColor(const QColor& color) {
  if (color == _color) return;
  _color = color;
  emit changed();
}

void Icon::setLineWidth(qreal width) {
  // The comparison is relative, so mere rounding differences cause no repaint.
  if (qFuzzyCompare(width, _lineWidth)) return;
  _lineWidth = width;
  emit changed();
}

void Icon::paint(QPainter* painter) {
  const auto shape = shapes().constFind(_name);
  // An unknown name leaves the item blank, without a warning.
  if (shape == shapes().constEnd()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  // The line width is scaled as well, being in grid units: at 48 × 48 a width of 2 covers 4.
  // Unequal sides stretch the icon.
  painter->scale(width() / 24.0, height() / 24.0);
  const QPainterPath path = pathOf(shape->path);
  if (shape->filled) {
    painter->fillPath(path, _color);
    return;
  }
  // The round caps matter for very short strokes: the 0.2 long line at the bottom of "error" shows
  // as a dot about as wide as the pen.
  QPen pen(_color, _lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter->strokePath(path, pen);
}

}  // namespace velmo::client
