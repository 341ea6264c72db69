/*
 * Each button carries one icon with four drawn pictures: dark and coloured, each at 16 and 32
 * pixels. The constructor has them all drawn once through SpeedButtonIcon and GlyphPixmap;
 * painting then only chooses among them. paintEvent makes that choice by the state it puts in the
 * style option, so a press swaps no icon and changes no checked flag.
 */
#include "SpeedButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace {

constexpr int GlyphSize = 16;

QColor PressedColor(TSpeedButton::Glyph glyph)
{
    switch (glyph) {
    case TSpeedButton::Glyph::Play: return {0x1E, 0xA0, 0x32};
    case TSpeedButton::Glyph::Stop: return {0xD8, 0x24, 0x24};
    case TSpeedButton::Glyph::Pause: return {0xE0, 0x8C, 0x00};
    }
    return Qt::black;
}

// Draws the glyph on a 16-unit grid, scaled to `pixels`.
QPixmap GlyphPixmap(TSpeedButton::Glyph glyph, const QColor& color, int pixels)
{
    QPixmap pixmap(pixels, pixels);
    // A new pixmap's pixels are undefined, so this must come before the painter draws on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 32 pixels the factor is 2, so the stop square's edges at 3.5 and 12.5 land on pixels 7
    // and 25.
    painter.scale(static_cast<qreal>(pixels) / GlyphSize, static_cast<qreal>(pixels) / GlyphSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    switch (glyph) {
    case TSpeedButton::Glyph::Play: {
        QPainterPath triangle;
        triangle.moveTo(4, 2.5);
        triangle.lineTo(13, 8);
        triangle.lineTo(4, 13.5);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        break;
    }
    case TSpeedButton::Glyph::Stop: painter.drawRect(QRectF(3.5, 3.5, 9, 9)); break;
    case TSpeedButton::Glyph::Pause:
        painter.drawRect(QRectF(3.5, 3, 3, 10));
        painter.drawRect(QRectF(9.5, 3, 3, 10));
        break;
    }
    return pixmap;
}

}  // namespace

QIcon SpeedButtonIcon(TSpeedButton::Glyph glyph)
{
    QIcon icon;
    // The double-size pair keeps the glyph sharp where the screen uses two device pixels per unit.
    for (const int pixels : {GlyphSize, 2 * GlyphSize}) {
        icon.addPixmap(GlyphPixmap(glyph, QColor(0x30, 0x30, 0x30), pixels), QIcon::Normal, QIcon::Off);
        icon.addPixmap(GlyphPixmap(glyph, PressedColor(glyph), pixels), QIcon::Normal, QIcon::On);
    }
    return icon;
}

TSpeedButton::TSpeedButton(Glyph glyph, QWidget* parent) : QToolButton(parent)
{
    setIcon(SpeedButtonIcon(glyph));
    setIconSize(QSize(GlyphSize, GlyphSize));
    setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::paintEvent(QPaintEvent* /*event*/)
{
    // The style picks the icon's On picture for a button in the On state; a
    // button held down is drawn in that state too, so the press shows.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (isDown()) {
        option.state |= QStyle::State_On;
    }
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}
