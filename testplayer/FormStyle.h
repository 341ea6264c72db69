#pragma once

#include <QFont>
#include <QStyledItemDelegate>

// The fonts of the window and its dialog keep the family names their texts
// were laid out for; each is mapped to the IPA Gothic font of the same kind
// (proportional or fixed-pitch), so that the Japanese texts are drawn on any
// system that has fonts-ipafont-gothic.

// "ＭＳ Ｐゴシック", 12 pixels high: the font of the forms.
QFont FormFont();
// "ＭＳ ゴシック", 12 pixels high: fixed pitch, for the memo and the position labels.
QFont FixedFont();

// Draws the items of a list or a combo box's drop-down in rows of a fixed height.
class FixedItemHeightDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    FixedItemHeightDelegate(int height, QObject* parent);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int rowHeight;
};
