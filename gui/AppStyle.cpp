#include "gui/AppStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

#include "platform/Beep.h"

namespace {

QString FirstInstalled(const QStringList& families, const QString& fallback) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& f : families)
        if (installed.contains(f, Qt::CaseInsensitive)) return f;
    return fallback;
}

QPalette LightPalette() {
    QPalette p;
    const QColor face(240, 240, 240), text(0, 0, 0), base(255, 255, 255);
    const QColor disabledText(120, 120, 120);
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, face);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, base);
    p.setColor(QPalette::Midlight, QColor(227, 227, 227));
    p.setColor(QPalette::Mid, QColor(160, 160, 160));
    p.setColor(QPalette::Dark, QColor(160, 160, 160));
    p.setColor(QPalette::Shadow, QColor(105, 105, 105));
    p.setColor(QPalette::Highlight, QColor(0, 120, 215));
    p.setColor(QPalette::HighlightedText, base);
    p.setColor(QPalette::Link, QColor(0, 0, 255));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

// Fusion, with group boxes drawn the classic way: a thin frame whose top
// line runs through the middle of the caption, the caption a little indented.
// Fusion puts the caption above the frame, where the controls that the
// window places just below the caption would cover the frame's top line.
class BrennwerkStyle : public QProxyStyle {
public:
    explicit BrennwerkStyle(QStyle* base) : QProxyStyle(base) {}

    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                         const QWidget* w) const override {
        QRect r = QProxyStyle::subControlRect(cc, opt, sc, w);
        if (cc != CC_GroupBox) return r;
        const int indent = opt->fontMetrics.averageCharWidth();
        if (sc == SC_GroupBoxLabel) return r.translated(indent, 0);
        if (sc == SC_GroupBoxFrame) {
            const QRect label = QProxyStyle::subControlRect(cc, opt, SC_GroupBoxLabel, w);
            r.setTop(label.center().y());
        }
        return r;
    }

    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* w) const override {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(opt);
        if (cc != CC_GroupBox || !box) {
            QProxyStyle::drawComplexControl(cc, opt, p, w);
            return;
        }
        const QRect label = subControlRect(cc, opt, SC_GroupBoxLabel, w);
        const QRect frame = subControlRect(cc, opt, SC_GroupBoxFrame, w);
        p->save();
        QRegion clip(box->rect);
        if (!box->text.isEmpty()) clip -= label.adjusted(-2, 0, 2, 0);
        p->setClipRegion(clip);
        p->setRenderHint(QPainter::Antialiasing, true);
        p->setPen(QPen(box->palette.color(QPalette::Mid).lighter(125), 1));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p->restore();
        if (!box->text.isEmpty())
            drawItemText(p, label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                         box->palette, box->state & State_Enabled, box->text,
                         QPalette::WindowText);
    }
};

}  // namespace

QString UiFontFamily() {
    return FirstInstalled({"Tahoma", "Liberation Sans", "DejaVu Sans", "Noto Sans"},
                          QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
}

QString FixedFontFamily() {
    return FirstInstalled({"Courier New", "Liberation Mono", "DejaVu Sans Mono", "Noto Sans Mono"},
                          QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

QFont FontPx(const QString& family, int px) {
    QFont f(family);
    // Pixels at 96 dpi as points, so that the font follows the screen's
    // logical dpi like every other font of the window.
    f.setPointSizeF(px * 72.0 / 96.0);
    return f;
}

void ApplyDesktopStyle(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(new BrennwerkStyle(fusion));
    app.setPalette(LightPalette());
    QFont f(UiFontFamily());
    f.setPointSize(8);
    app.setFont(f);
}

void InstallDesktopBeep() {
#ifndef Q_OS_WIN
    // Commands run on a worker thread; the bell belongs to the window's.
    platform::SetBeepHandler([](uint32_t) {
        QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
    });
#endif
    // On Windows the seam's own message beep stays: it sounds each kind.
}
