#pragma once

#include <QIcon>
#include <QToolButton>

// A small button with a picture and no text that shows one of two pictures:
// the normal one, and the pressed one while it is held down (or checked).
class TSpeedButton final : public QToolButton {
    Q_OBJECT

public:
    enum class Glyph { Play, Stop, Pause };

    TSpeedButton(Glyph glyph, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The two pictures of a glyph: QIcon::Off is the normal look (dark), QIcon::On
// the pressed look (in colour: green play, red stop, amber pause).
QIcon SpeedButtonIcon(TSpeedButton::Glyph glyph);
