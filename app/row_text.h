// A progress row's status label is narrow (30 dialog units): a text that
// does not fit is shown in a short form that does, never cut off mid-word at
// the label's edge. The label's tooltip keeps the whole text.
#pragma once

#include <QFontMetrics>
#include <QString>

// `text` as it fits `width` pixels in `metrics`: whole when it fits; for
// "tracks 1, 2, 3" the numbers alone; for "<done: ...>" the start of the
// inner text elided inside the brackets; otherwise elided at the end.
QString fitRowText(const QString& text, const QFontMetrics& metrics, int width);
