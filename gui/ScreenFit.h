#pragma once
// Where a window goes so that all of it, frame included, can be reached.
#include <QList>
#include <QRect>
#include <QSize>

// The place and size for a window whose outer rectangle is `outer`, given
// the available areas of the screens (the primary screen's first): on the
// area that shows the largest part of it, the first area when none shows
// any; moved as little as it takes to lie wholly inside that area, and made
// smaller only where it is wider or taller than the area, never below
// `minimum`. A window that even at its minimum does not fit keeps its top
// left corner, with the title bar, in the area's.
QRect FitOnScreen(const QRect& outer, const QSize& minimum, const QList<QRect>& areas);
