// The one-pixel raised or sunken frame of the classic controls, drawn by the widgets that paint their own.
#pragma once

class QPainter;
class QPalette;
class QRect;

namespace vandrel {

enum class TBevel { Raised, Sunken };

// Draws on the edge pixels of `frame`: a raised frame is light at the top and left and dark at the bottom
// and right, a sunken one the other way round. Leaves the painter's pen changed.
void DrawBevel(QPainter& painter, const QRect& frame, const QPalette& palette, TBevel bevel);

}  // namespace vandrel
