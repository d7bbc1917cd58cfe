#pragma once
// Draws a template image (white on transparent) in one colour, scaled
// proportionally to fit the box and centred in it, at the painter's device
// pixel ratio. A null image draws nothing.
#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

void DrawTemplateImage(QPainter& painter, const QPixmap& image, const QRectF& box, const QColor& colour);
