#pragma once
// Fitting the tray icon to the size the tray gives it, in single precision as
// the menu bar's own scaling does.
#include <QImage>
#include <QSizeF>

// A template image is a mask the tray tints itself; the flag travels with the
// image (as its text "template" = "1").
bool IsTemplateImage(const QImage& image);
void SetTemplateImage(QImage& image, bool isTemplate);

// A new image of the target size with the source drawn into it, source-over on
// transparency: at full size when the sizes are equal; otherwise scaled by the
// smaller of the two factors and centred along the side with spare room. The
// template flag is kept. Null for a null source or an empty target.
QImage ScaleProportionallyToSize(const QImage& source, QSizeF target);
