#pragma once
// The terminal list's rows: as FixedRowDelegate, but a long line is drawn
// from the part of it that can show. Qt lays out the whole text of an item
// at every paint, and a line from a chip that sends no line end holds
// thousands of characters of which the list shows a few dozen; at every
// tick of a flood that made drawing the list cost most of a core.
#include "gui/FixedRowDelegate.h"

class TerminalLineDelegate : public FixedRowDelegate {
public:
    using FixedRowDelegate::FixedRowDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
