#include "ui/Bevel.h"

#include <QPainter>
#include <QPalette>
#include <QRect>

namespace vandrel {

void DrawBevel(QPainter& painter, const QRect& frame, const QPalette& palette, TBevel bevel) {
  const bool raised = bevel == TBevel::Raised;
  painter.setPen(palette.color(raised ? QPalette::Light : QPalette::Dark));
  painter.drawLine(frame.topLeft(), frame.topRight());
  painter.drawLine(frame.topLeft(), frame.bottomLeft());
  painter.setPen(palette.color(raised ? QPalette::Dark : QPalette::Light));
  painter.drawLine(frame.bottomLeft(), frame.bottomRight());
  painter.drawLine(frame.topRight(), frame.bottomRight());
}

}  // namespace vandrel
