#pragma once
// Holds a window's drawing to one picture every few ms while it is told
// that a stream keeps changing it. Qt draws a window once per round of its
// event loop after anything changed; a terminal that changes its list at
// each 5 ms tick of a flood would have the list laid out and painted 200
// times a second, four times what a screen shows. The pacer holds back the
// window's update request until the interval is over and then sends it:
// the picture stays whole (an exposed window is still drawn at once, and
// grab() is not affected), it only comes up to one interval later.
#include <QElapsedTimer>
#include <QObject>

class QWidget;

class PaintPacer : public QObject {
public:
    PaintPacer(QWidget* window, int intervalMs);
    // While streaming, update requests come at most one interval apart.
    void SetStreaming(bool on) { streaming_ = on; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    int intervalMs_;
    bool streaming_ = false;
    bool held_ = false;      // a request is held back
    bool released_ = false;  // the request that ends the hold is on its way
    QElapsedTimer drawn_;
};
