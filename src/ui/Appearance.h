#pragma once
// The windows' face "宋体", mapped to a Song-style face with Chinese glyphs, the icon and the
// splash picture.

#include <QFont>
#include <QIcon>
#include <QPixmap>

namespace vt58::ui {

// Maps "宋体" to the installed faces; call once after the application object exists.
void installFontSubstitutions();

// "宋体" at the given size in points, bold or not.
QFont songFont(double pointSize, bool bold = false);

// The program's icon, 24 × 24 to 256 × 256, its pictures read from the program when asked for.
QIcon appIcon();

// The splash window's background, 800 × 641.
QPixmap splashPicture();

} // namespace vt58::ui
