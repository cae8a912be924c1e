#include "gui/ScreenFit.h"

#include <algorithm>

namespace {

// The start of a stretch of `length` inside [low, low + room), as near to
// `start` as it can be; `low` when it is longer than the room.
int Clamp(int start, int length, int low, int room) {
    return std::max(low, std::min(start, low + room - length));
}

}  // namespace

QRect FitOnScreen(const QRect& outer, const QSize& minimum, const QList<QRect>& areas) {
    if (areas.isEmpty()) return outer;
    QRect area = areas.first();
    qint64 shown = 0;
    for (const QRect& a : areas) {
        const QRect seen = a.intersected(outer);
        const qint64 pixels = qint64(seen.width()) * seen.height();
        if (pixels > shown) {
            shown = pixels;
            area = a;
        }
    }
    const QSize size = outer.size().boundedTo(area.size()).expandedTo(minimum);
    return QRect(Clamp(outer.x(), size.width(), area.x(), area.width()),
                 Clamp(outer.y(), size.height(), area.y(), area.height()), size.width(),
                 size.height());
}
