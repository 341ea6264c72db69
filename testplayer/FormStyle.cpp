#include "FormStyle.h"

#include <QString>

namespace {

QString ProportionalFamily()
{
    return QStringLiteral("ＭＳ Ｐゴシック");
}

QString FixedFamily()
{
    return QStringLiteral("ＭＳ ゴシック");
}

// Qt keeps one substitution table per process; adding a pair that is already
// there changes nothing, so every font made here may (re)install them.
void InstallSubstitutions()
{
    QFont::insertSubstitution(ProportionalFamily(), QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(FixedFamily(), QStringLiteral("IPAGothic"));
}

QFont PixelFont(const QString& family)
{
    InstallSubstitutions();
    QFont font(family);
    font.setPixelSize(12);
    return font;
}

}  // namespace

QFont FormFont()
{
    return PixelFont(ProportionalFamily());
}

QFont FixedFont()
{
    QFont font = PixelFont(FixedFamily());
    font.setStyleHint(QFont::Monospace);
    return font;
}

FixedItemHeightDelegate::FixedItemHeightDelegate(int height, QObject* parent)
    : QStyledItemDelegate(parent), rowHeight(height)
{
}

QSize FixedItemHeightDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), rowHeight};
}
