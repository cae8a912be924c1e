#pragma once
// Fixed-position layout with anchors: each child keeps the distance to the
// edges of its parent that it is anchored to. Anchored to left and right it
// stretches with the parent, anchored to the right only it moves with the
// right edge; the same for top and bottom.
#include <QObject>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

enum Anchor : unsigned {
    akLeft = 1,
    akTop = 2,
    akRight = 4,
    akBottom = 8,
    akTopLeft = akLeft | akTop,
    akTopRight = akTop | akRight,
    akAll = akLeft | akTop | akRight | akBottom,
};

class AnchorKeeper : public QObject {
public:
    // `designSize` is the parent's size that the child rectangles refer to.
    AnchorKeeper(QWidget* parent, QSize designSize);

    // Puts `child` at `rect` (in the parent's design size) and keeps it
    // anchored from now on.
    void Place(QWidget* child, const QRect& rect, unsigned anchors);

    // The rectangle `rect` takes in a parent of size `now` (exposed for tests).
    static QRect Anchored(const QRect& rect, unsigned anchors, QSize design, QSize now);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply();

    struct Entry {
        QWidget* child;
        QRect rect;
        unsigned anchors;
    };
    QWidget* parent_;
    QSize design_;
    std::vector<Entry> entries_;
};
