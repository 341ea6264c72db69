#include "TSL2testMain.h"

#include "DivSelDialog.h"
#include "FormStyle.h"
#include "FormatSongTime.h"
#include "SpeedButton.h"
#include "tessaloop3.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QTimer>

#include <limits>

TForm1* Form1 = nullptr;

namespace {

template <typename Control> Control* Place(Control* control, const char* name, int x, int y, int width, int height)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(x, y, width, height);
    return control;
}

// A slider with tick marks below draws them at its bottom edge and centres
// its groove above them, so its height sets how far under the groove they
// fall. 24 pixels hold the handle and the marks right under it; at 45 the
// marks sat 24 pixels down, against the next slider's groove.
QSlider* MakeTrackBar(QWidget* parent, const char* name, int y, int minimum, int maximum, int tickInterval)
{
    auto* trackBar = Place(new QSlider(Qt::Horizontal, parent), name, 48, y, 209, 24);
    trackBar->setRange(minimum, maximum);
    trackBar->setTickInterval(tickInterval);
    trackBar->setTickPosition(QSlider::TicksBelow);
    trackBar->setValue(0);
    return trackBar;
}

// Labels fit their width to their text, so that no font cuts a caption off.
// A right-aligned label keeps its right edge and grows to the left, any other
// keeps its left edge.
void SetCaption(QLabel& label, const QString& text)
{
    const int width = label.fontMetrics().horizontalAdvance(text);
    const int left = (label.alignment() & Qt::AlignRight) != 0 ? label.x() + label.width() - width : label.x();
    label.setText(text);
    label.setGeometry(left, label.y(), width, label.height());
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* label = Place(new QLabel(parent), name, x, y, 0, 12);
    SetCaption(*label, text);
    return label;
}

// The bytes that name the file on disk, which is what the library expects:
// it reads its text arguments in the locale's character set and opens the
// file under the same bytes.
QByteArray LibraryPath(const QString& path)
{
    return QFile::encodeName(path);
}

// A time as tessaloop-play prints it ("1:05.042").
QString SongTimeText(int32_t milliseconds)
{
    return QString::fromStdString(TessaloopHost::FormatSongTime(milliseconds));
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tessaloop TestPlayer"));
    setFont(FormFont());
    setFixedSize(261, 338);
    move(194, 107);

    Button2 = Place(new QPushButton(QStringLiteral("読み込み"), this), "Button2", 8, 8, 81, 25);
    Button3 = Place(new QPushButton(QStringLiteral("デバイス選択"), this), "Button3", 104, 8, 83, 25);
    Button6 = Place(new QPushButton(QStringLiteral("コンフィグ"), this), "Button6", 192, 8, 65, 25);
    Button1 = Place(new QPushButton(QStringLiteral("リストに追加"), this), "Button1", 8, 40, 75, 25);
    Button4 = Place(new QPushButton(QStringLiteral("@"), this), "Button4", 88, 40, 17, 25);
    cbSMFList = Place(new QComboBox(this), "cbSMFList", 112, 40, 145, 20);
    cbSMFList->setItemDelegate(new FixedItemHeightDelegate(12, cbSMFList));
    btnPlay = Place(new TSpeedButton(TSpeedButton::Glyph::Play, this), "btnPlay", 8, 72, 23, 22);
    btnStop = Place(new TSpeedButton(TSpeedButton::Glyph::Stop, this), "btnStop", 32, 72, 23, 22);
    btnPause = Place(new TSpeedButton(TSpeedButton::Glyph::Pause, this), "btnPause", 56, 72, 23, 22);
    Button5 = Place(new QPushButton(QStringLiteral("DLS追加"), this), "Button5", 88, 72, 57, 25);
    Label5 = Place(new QLabel(this), "Label5", 221, 72, 36, 12);
    Label4 = Place(new QLabel(this), "Label4", 221, 88, 36, 12);
    for (QLabel* label : {Label5, Label4}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFont(FixedFont());
        SetCaption(*label, label->objectName());
    }
    Memo1 = Place(new QPlainTextEdit(this), "Memo1", 8, 104, 249, 112);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFont(FixedFont());
    Label1 = MakeLabel(this, "Label1", QStringLiteral("Volume"), 8, 232);
    TrackBar1 = MakeTrackBar(this, "TrackBar1", 235, -127, 0, 8);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("Tempo"), 8, 264);
    TrackBar2 = MakeTrackBar(this, "TrackBar2", 267, -198, 198, 18);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("Pitch"), 8, 296);
    TrackBar3 = MakeTrackBar(this, "TrackBar3", 299, -8191, 8191, 512);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialogDLS = new QFileDialog(this);
    OpenDialogDLS->setObjectName(QStringLiteral("OpenDialogDLS"));
    OpenDialogDLS->setNameFilter(QStringLiteral("DLSファイル(*.dls)"));
    for (QFileDialog* dialog : {OpenDialog1, OpenDialogDLS}) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    runOpenDialog = [](QFileDialog& dialog) -> std::optional<QString> {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().front();
    };
    waitMilliseconds = [](int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); };

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(60);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(btnPlay, &QToolButton::clicked, this, &TForm1::btnPlayClick);
    connect(btnStop, &QToolButton::clicked, this, &TForm1::btnStopClick);
    connect(btnPause, &QToolButton::clicked, this, &TForm1::btnPauseClick);
    // Only a choice of the user's: selecting an item from code raises nothing.
    connect(cbSMFList, &QComboBox::activated, this, &TForm1::cbSMFListChange);
    connect(TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
    connect(TrackBar2, &QSlider::valueChanged, this, &TForm1::TrackBar2Change);
    connect(TrackBar3, &QSlider::valueChanged, this, &TForm1::TrackBar3Change);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();

    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

void* TForm1::WindowHandle()
{
    return reinterpret_cast<void*>(winId());
}

// Combo box items and slots. Every item carries the id of its slot as item
// data: the first item slot 0 (its text stays empty until a file is loaded
// into it), every other item the automatic id that the library gave its song.
// A failed automatic load uses up an id without adding an item, so an item's
// index need not be its slot id. The window counts the automatic ids it asks
// for as the library gives them (1, 2, ... up to the largest int32, then 1
// again), so that play and the summary always go to the song the user picked.
int32_t TForm1::SelectedSlot() const
{
    const int index = cbSMFList->currentIndex();
    return index < 0 ? -1 : cbSMFList->itemData(index).toInt();
}

int32_t TForm1::TakeAutomaticSlotId()
{
    const int32_t id = nextAutomaticSlotId;
    nextAutomaticSlotId = id == std::numeric_limits<int32_t>::max() ? 1 : id + 1;
    return id;
}

void TForm1::FormCreate()
{
    setAcceptDrops(true);
    if (TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, WindowHandle()) == TSL_OK) {
        Memo1->setPlainText(QStringLiteral("デバイスをDirectMusicに設定してみました。"));
        deviceIndex = 0;
    } else {
        TSLSetDevice(TSL_DEVICE_MIDI_MAPPER, WindowHandle());
        deviceIndex = 1;
        Memo1->setPlainText(QStringLiteral("DirectMusic8がなさげなので、デバイスをMIDI MAPPERに設定しました。"));
    }
    cbSMFList->addItem(QString(), 0);
    cbSMFList->setCurrentIndex(-1);
    SetCaption(*Label4, QString());
    SetCaption(*Label5, QString());
    dlsNames = std::make_unique<QStringList>();
}

void TForm1::FormClose()
{
    Timer1->stop();
    TSLFree();
}

void TForm1::FormDestroy()
{
    dlsNames.reset();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TForm1::Button2Click()
{
    const std::optional<QString> path = runOpenDialog(*OpenDialog1);
    if (!path) {
        return;
    }
    const int32_t result = TSLLoadFile(LibraryPath(*path).constData(), 0);
    Memo1->clear();
    if (result != TSL_OK) {
        Memo1->appendPlainText(QStringLiteral("load:NG"));
        return;
    }
    cbSMFList->setItemText(0, QFileInfo(*path).fileName());
    cbSMFList->setCurrentIndex(0);
    ShowSmfInfo(0);
}

void TForm1::Button1Click()
{
    const std::optional<QString> path = runOpenDialog(*OpenDialog1);
    if (!path) {
        return;
    }
    const int32_t slot = TakeAutomaticSlotId();
    const int32_t result = TSLAddList(LibraryPath(*path).constData(), 0, 0);
    Memo1->clear();
    if (result != TSL_OK) {
        Memo1->appendPlainText(QStringLiteral("load:NG"));
        return;
    }
    cbSMFList->addItem(QFileInfo(*path).fileName(), slot);
    cbSMFList->setCurrentIndex(cbSMFList->count() - 1);
    ShowSmfInfo(slot);
}

void TForm1::cbSMFListChange()
{
    Memo1->clear();
    ShowSmfInfo(SelectedSlot());
}

void TForm1::ShowSmfInfo(int32_t slot)
{
    SmfInfoRecord info{};
    info.Size = static_cast<int32_t>(sizeof info);
    if (TSLGetSMFDatas(&info, slot) != TSL_OK) {
        return;
    }
    Memo1->appendPlainText(QStringLiteral("TimeBase:%1").arg(info.TimeBase));
    Memo1->appendPlainText(QStringLiteral("TotalTick:%1").arg(info.TotalTick));
    Memo1->appendPlainText(QStringLiteral("TotalTime:") + SongTimeText(info.TotalTime));
    Memo1->appendPlainText(QStringLiteral("FirstNote:%1").arg(info.FirstNote));
    Memo1->appendPlainText(QStringLiteral("LastNote:%1").arg(info.LastNote));
    Memo1->appendPlainText(QStringLiteral("LoopTick:%1").arg(info.LoopTick));
}

void TForm1::btnPlayClick()
{
    TSLSendReset(10);
    waitMilliseconds(50);
    TSLPlay(TSL_PLAY_LOOP | TSL_PLAY_WIDE_BEND_RANGE, SelectedSlot(), 0);
}

void TForm1::btnStopClick()
{
    TSLStop();
}

void TForm1::btnPauseClick()
{
    TSLPause();
}

void TForm1::TrackBar1Change()
{
    TSLMasterVolume(TrackBar1->value());
}

void TForm1::TrackBar2Change()
{
    TSLTempoDepth(TrackBar2->value());
}

void TForm1::TrackBar3Change()
{
    TSLPitchDepth(TrackBar3->value());
}

void TForm1::Button4Click()
{
    // The library's text lives only until its next call: copied at once.
    const char* list = TSLViewList();
    Memo1->setPlainText(QString::fromLatin1(list != nullptr ? list : ""));
}

void TForm1::Timer1Timer()
{
    StatusRecord status{};
    status.Size = static_cast<int32_t>(sizeof status);
    TSLGetStatus(&status);
    if (status.State == TSL_STATE_STOPPED) {
        return;  // the labels keep the last position shown
    }
    SetCaption(*Label4, QString::number(status.Tick));
    SetCaption(*Label5, SongTimeText(status.Time));
}

void TForm1::Button3Click()
{
    Timer1->stop();
    if (DevSelDialog != nullptr) {
        DevSelDialog->SetInitialIndex(deviceIndex);
        if (DevSelDialog->exec() == TDevSelDialog::ResultOk) {
            deviceIndex = DevSelDialog->ListBox1->currentRow();
            // Entry 1 is the mapper (-1), entry 2 + k MIDI-out device k.
            if (deviceIndex == 0) {
                TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, WindowHandle());
            } else {
                TSLSetDevice(deviceIndex - 2, nullptr);
            }
        }
    }
    Timer1->start();
}

void TForm1::Button6Click()
{
    TSLConfigDlg(WindowHandle());
    if (deviceIndex == 0) {
        TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr);
    }
}

void TForm1::Button5Click()
{
    Memo1->setPlainText(dlsNames->join(QLatin1Char('\n')));
    const std::optional<QString> path = runOpenDialog(*OpenDialogDLS);
    if (!path) {
        return;
    }
    TSLAddDLS(LibraryPath(*path).constData());
    dlsNames->append(QFileInfo(*path).fileName());
    Memo1->setPlainText(dlsNames->join(QLatin1Char('\n')));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event)
{
    WMDropFiles(event->mimeData()->urls());
    event->acceptProposedAction();
}

void TForm1::WMDropFiles(const QList<QUrl>& files)
{
    Memo1->clear();
    int lastAdded = 0;
    for (const QUrl& url : files) {
        if (!url.isLocalFile()) {
            continue;  // only files on this machine can be loaded
        }
        const QString path = url.toLocalFile();
        const QFileInfo file(path);
        const QString extension = file.suffix().toLower();
        const QString name = file.fileName();
        if (extension == QLatin1String("mid")) {
            const int32_t slot = TakeAutomaticSlotId();
            if (TSLAddList(LibraryPath(path).constData(), 0, 0) != TSL_OK) {
                Memo1->appendPlainText(QStringLiteral("AddSMF:") + name + QStringLiteral("(NG)"));
                continue;
            }
            cbSMFList->addItem(name, slot);
            lastAdded = cbSMFList->count() - 1;
            Memo1->appendPlainText(QStringLiteral("AddSMF:") + name);
        } else if (extension == QLatin1String("dls")) {
            TSLAddDLS(LibraryPath(path).constData());
            dlsNames->append(name);
            Memo1->appendPlainText(QStringLiteral("AddDLS:") + name);
        }
    }
    if (lastAdded != 0) {
        cbSMFList->setCurrentIndex(lastAdded);
    }
}
