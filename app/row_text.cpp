/*
 * Shortens a status text to a pixel width by trying shorter forms that keep its meaning before
 * falling back to plain elision at the end.
 */
#include "row_text.h"

#include <QStringList>

namespace {

bool fits(const QString& text, const QFontMetrics& metrics, int width) {
    return metrics.horizontalAdvance(text) <= width;
}

}  // namespace

QString fitRowText(const QString& text, const QFontMetrics& metrics, int width) {
    if (fits(text, metrics, width)) {
        return text;
    }
    // Several encoders: the numbers say it all once the word is gone.
    static const QString kTracks = QStringLiteral("tracks ");
    // For "tracks 1, 2, 3": "1, 2, 3" if it fits, then "1,2,3", then "1,2,3" elided at the end.
    if (text.startsWith(kTracks)) {
        const QString numbers = text.mid(kTracks.size());
        for (const QString& shorter : {numbers, QString(numbers).remove(' ')}) {
            if (fits(shorter, metrics, width)) {
                return shorter;
            }
        }
        return metrics.elidedText(QString(numbers).remove(' '), Qt::ElideRight, width);
    }
    // The size check leaves out "<>" itself. If the inner text elides to nothing because the width
    // is too small, the plain elision below is used.
    if (text.size() > 2 && text.startsWith('<') && text.endsWith('>')) {
        const int brackets = metrics.horizontalAdvance(QStringLiteral("<>"));
        const QString inner =
            metrics.elidedText(text.mid(1, text.size() - 2), Qt::ElideRight, width - brackets);
        if (!inner.isEmpty()) {
            return '<' + inner + '>';
        }
    }
    return metrics.elidedText(text, Qt::ElideRight, width);
}
