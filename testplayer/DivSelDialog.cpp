#include "DivSelDialog.h"

#include "FormStyle.h"
#include "tessaloop/tessaloop.h"

#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>
#include <map>

TDevSelDialog* DevSelDialog = nullptr;

namespace {

// The text of device `id`'s entry. A device the list does not name still gets
// an entry, so that the entries keep matching the ids.
QString DeviceEntry(const std::map<int64_t, QString>& names, int64_t id)
{
    const auto found = names.find(id);
    if (found != names.end() && !found->second.isEmpty()) {
        return found->second;
    }
    return QStringLiteral("(MIDI-out device %1)").arg(id);
}

// The mapper has no name of its own; it opens the built-in synthesizer, so its
// entry says which.
QString MapperEntry(const std::map<int64_t, QString>& names)
{
    const auto builtIn = names.find(TSL_OUTPUT_ID_SYNTHESIZER);
    if (builtIn == names.end() || builtIn->second.isEmpty()) {
        return QStringLiteral("MIDI Mapper");
    }
    return QStringLiteral("MIDI Mapper (%1)").arg(builtIn->second);
}

}  // namespace

TDevSelDialog::TDevSelDialog(DeviceList& devices, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), deviceList(devices)
{
    setObjectName(QStringLiteral("DevSelDialog"));
    setWindowTitle(QStringLiteral("デバイス選ぶです"));
    setFont(FormFont());
    setFixedSize(232, 143);
    move(467, 92);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(8, 8, 217, 97);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setItemDelegate(new FixedItemHeightDelegate(12, ListBox1));

    Button1 = new QPushButton(QStringLiteral("これに決定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(64, 112, 75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { done(ResultOk); });

    Button2 = new QPushButton(QStringLiteral("やっぱりやめる"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(144, 112, 83, 25);
    connect(Button2, &QPushButton::clicked, this, [this] { done(ResultCancel); });
}

void TDevSelDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A window shown again by the window system (restored from an icon) is
    // not a new showing of the dialog.
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TDevSelDialog::FormShow()
{
    std::map<int64_t, QString> names;
    int64_t count = 0;  // ids 0 to count - 1 get entries
    for (const auto& device : deviceList.Devices()) {
        if (device.id >= 0) {
            names[device.id] = QString::fromStdString(device.name);
            count = std::max<int64_t>(count, int64_t{device.id} + 1);
        }
    }

    ListBox1->clear();
    ListBox1->addItem(QStringLiteral("DirectMusic(DirectX8以上)"));
    ListBox1->addItem(MapperEntry(names));
    for (int64_t id = 0; id < count; ++id) {
        ListBox1->addItem(DeviceEntry(names, id));
    }
    ListBox1->setCurrentRow(initialIndex);
}
