// The dialog on Qt's offscreen platform: the window against template 102, start-up, file
// choice, keys, closing, the marshalling of worker calls, and whole runs against the device
// simulator.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "app/controls.h"
#include "app/dialog_template.h"
#include "device_simulator.h"
#include "dialog_fonts.h"
#include "fwupdate_app.h"
#include "fwupdate_dialog.h"
#include "image/image_builder.h"
#include "orvan/version.h"
#include "protocol/texts.h"
#include "support/fifo_watchdog.h"

using namespace orvan;
using namespace orvan::gui;
using namespace orvan::dialog;

namespace {

constexpr int kWaitMs = 20000;  // generous: the machine may be loaded

// A TCP port of 127.0.0.1 that nothing listens on now (0 when none could be had).
int FreeLoopbackPort() {
  // Port 0, left by the empty initialiser, lets the kernel choose an unused port, and getsockname
  // reads back which one. The socket is closed before returning so that a server can bind the
  // port, which also means that nothing reserves it: the caller starts its server soon after.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0)
    close(fd);
  return port;
}

// Probes by opening a real connection and closing it at once, so a listening server sees a short
// client on a call that returns true. A refused connection and a failed socket both read as false,
// which lets a test poll this until its server is up.
bool LoopbackListens(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool listens =
      fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0)
    close(fd);
  return listens;
}

// The second number of a section is its version in hundredths: 123, 45 and 7 appear in the dialog
// as 1.23, 0.45 and 0.07, which the label checks below expect. A gpsTag of GPX gives an image that
// the dialog refuses, as choosingImages shows.
std::vector<std::uint8_t> SampleImage(std::string gpsTag = "", bool withSound = false) {
  ImageSpec spec;
  spec.main = PatternSection(1500, 123, 1);
  spec.sub = PatternSection(700, 45, 2);
  spec.gps = PatternSection(300, 7, 3);
  spec.gps->tag = std::move(gpsTag);
  if (withSound)
    spec.sound = MakeSoundData(4096, 2);
  return BuildImage(spec);
}

// The casts go by base class, so QAbstractButton covers push buttons and check boxes alike. A
// progress bar, another kind of widget or a null pointer matches none of them and gives an empty
// string, since qobject_cast returns null for each.
QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget))
    return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget))
    return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget))
    return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(widget))
    return group->title();
  return {};
}

// A left click at `point` of the dialog's top-level window, routed by the window system as a
// real click is: the window hands it to the widget under the point, not to a chosen widget.
void ClickWindowAt(QWidget& window, QPoint point) {
  // windowHandle() is null until the native window exists, so the dialog has to be shown before a
  // click. The point is in the dialog's client coordinates, the same ones a child's geometry()
  // uses when the child sits directly in the dialog.
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
}

QString NameOf(const QWidget* widget) {
  return widget != nullptr ? widget->objectName() + " (" + widget->metaObject()->className() + ")"
                           : QStringLiteral("nothing");
}

// What a click on an interactive control does, as the user sees it.
enum class ClickEffect { AsksForFile, TakesFocus, StartsRun, TicksBox };

struct Message {
  QString caption;
  QString text;
  MessageIcon icon;
};

}  // namespace

// Lets addColumn and QFETCH carry these enums through QVariant. The macro specialises a Qt
// template, so it stands at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(ClickEffect)
Q_DECLARE_METATYPE(CFWUpdateManagerApp::CommandLine::Action)

class DialogTest : public QObject {
  Q_OBJECT

 private:
  // The current directory given to the dialog, and so the home of its settings file. QTemporaryDir
  // deletes the folder with its content when init puts a new one here or the test object goes.
  std::unique_ptr<QTemporaryDir> dir_;
  std::vector<Message> messages_;
  std::vector<QString> fileAnswers_;  // an empty answer cancels
  int filesAsked_ = 0;
  int beeps_ = 0;

  QString Path(const QString& name) const { return dir_->filePath(name); }
  QString IniPath() const { return Path(QString::fromUtf8(text::kSettingsFileName.data())); }
  // An absent file gives the marker and not an empty array, so a test can tell it from a file that
  // exists and is empty, which is what a first start leaves behind.
  QByteArray Ini() const {
    QFile file(IniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  // A failed QVERIFY returns from this helper only. The test is marked as failed, but its function
  // goes on with the next statement, so later failures may follow from the first.
  void WriteFile(const QString& path, const QByteArray& content) const {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  QString WriteImage(const QString& name, const std::vector<std::uint8_t>& bytes) const {
    const QString path = Path(name);
    WriteFile(path, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<qsizetype>(bytes.size())));
    return path;
  }
  // Writes CRLF line ends while the dialog writes plain LF ones, as choosingImages checks. A start
  // that rewrote the file would therefore change its bytes even with the same path and name.
  void RememberImage(const QString& path, const QString& name) const {
    WriteFile(IniPath(),
              ("[latest_file]\r\nFILE_PATH=" + path + "\r\nFILE_NAME=" + name + "\r\n").toUtf8());
  }

  DialogOptions Options(std::vector<std::string> ports = {}, bool detection = false) const {
    DialogOptions options;
    options.currentDirectory = dir_->path().toStdString();
    options.ports = std::move(ports);
    options.startDetection = detection;
    return options;
  }
  // The hooks replace the modal file dialog and message box, which would otherwise wait for a
  // user, by scripted answers and records. They capture this, so the dialog must not outlive the
  // test object. Answers are taken from the front, one for each question, and filesAsked_ counts a
  // question even when no answer is left.
  DialogHooks Hooks() {
    DialogHooks hooks;
    hooks.askOpenFile = [this]() -> std::optional<QString> {
      ++filesAsked_;
      if (fileAnswers_.empty())
        return std::nullopt;
      auto answer = fileAnswers_.front();
      fileAnswers_.erase(fileAnswers_.begin());
      return answer;
    };
    hooks.showMessage = [this](const QString& caption, const QString& text, MessageIcon icon) {
      messages_.push_back({caption, text, icon});
    };
    hooks.beep = [this] { ++beeps_; };
    return hooks;
  }
  static QString Text(CFWUpdateManagerDlg& dialog, int id) { return TextOf(dialog.Control(id)); }
  static QStringList FileLabels(CFWUpdateManagerDlg& dialog) {
    return {Text(dialog, ctl::kFileModel), Text(dialog, ctl::kFileMain),
            Text(dialog, ctl::kFileSub), Text(dialog, ctl::kFileGps)};
  }
  static QStringList DeviceLabels(CFWUpdateManagerDlg& dialog) {
    return {Text(dialog, ctl::kDeviceModel), Text(dialog, ctl::kDeviceMain),
            Text(dialog, ctl::kDeviceSub), Text(dialog, ctl::kDeviceGps)};
  }

 private slots:
  // Qt Test calls this before each test function and again before each data row, so no row sees
  // another's folder, messages or answers. When the folder cannot be made, the failed check keeps
  // the test function from running.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    messages_.clear();
    fileAnswers_.clear();
    filesAsked_ = 0;
    beeps_ = 0;
  }

  void windowIsBuiltFromTheTemplate() {
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    const DialogTemplate& dlg = MainDialogTemplate();
    const DialogBaseUnits units = dialog.baseUnits();
    QVERIFY(units.x > 0 && units.y > 0);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Orvan Aulo FW Update Tool v1.02"));
    // The expected sizes are converted with the dialog's own base units rather than written in
    // pixels, so the check holds whichever font the machine provides. Equal minimum and maximum
    // sizes mean that the user cannot resize the window.
    QCOMPARE(dialog.size(), QSize(DluToPixelsX(units, 381), DluToPixelsY(units, 218)));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(dialog.windowIcon().availableSizes().value(0), QSize(48, 48));

    QCOMPARE(static_cast<int>(dlg.controls.size()), 30);
    for (const ControlSpec& spec : dlg.controls) {
      QWidget* widget = dialog.Control(spec.id);
      QVERIFY2(widget != nullptr, qPrintable(QString::number(spec.id)));
      QVERIFY(widget->isVisibleTo(&dialog));
      // The picture keeps the pixel size of its bitmap, 302 by 85, and takes only its position
      // from the template. The other controls scale with the base units in both.
      if (spec.kind == ControlKind::Picture) {
        auto* picture = qobject_cast<QLabel*>(widget);
        QCOMPARE(picture->pixmap().size(), QSize(302, 85));
        QCOMPARE(widget->geometry(),
                 QRect(QPoint(DluToPixelsX(units, spec.x), DluToPixelsY(units, spec.y)),
                       QSize(302, 85)));
        continue;
      }
      QCOMPARE(widget->geometry(), DluToPixels(units, spec.x, spec.y, spec.w, spec.h));
      // An edit or a progress bar has no caption to compare: the edit starts with a single space,
      // and TextOf gives nothing for a progress bar.
      if (spec.kind != ControlKind::Edit && spec.kind != ControlKind::ProgressBar) {
        QCOMPARE(TextOf(widget), QString::fromUtf8(spec.text.data(), spec.text.size()));
      }
    }
    // Edit, Start, FW Overwrite follow Open in the tab order, and then Open again.
    QStringList order;
    QWidget* widget = dialog.Control(ctl::kOpen);
    // The focus chain also links widgets that cannot take the focus, such as labels, so the inner
    // loop steps over them. The name is recorded before the step, so the first entry is Open
    // itself and four rounds give Open, edit, Start and FW Overwrite.
    for (int i = 0; i < 4; ++i, widget = widget->nextInFocusChain()) {
      while (widget->focusPolicy() == Qt::NoFocus)
        widget = widget->nextInFocusChain();
      order << widget->objectName();
    }
    QCOMPARE(order, (QStringList{"control_1000", "control_1001", "control_1002", "control_1034"}));
    auto* edit = qobject_cast<QLineEdit*>(dialog.Control(ctl::kFileName));
    QVERIFY(edit->isReadOnly());
  }

  void fontsHaveTheirSizesAndReachTheirControls() {
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    for (const ArialFontSpec& spec : DialogFonts()) {
      const QFont font = MakeArialFont(spec);
      const QFontMetricsF metrics(font);
      // Both metrics may miss the specified pixels by less than 0.6, since the metrics of a scaled
      // font need not be whole pixels. A wanted height of 15 passes with 14.5 and fails with 14.3.
      QVERIFY2(qAbs(metrics.height() - spec.height) < 0.6,
               qPrintable(QString::number(spec.height)));
      QVERIFY2(qAbs(metrics.averageCharWidth() - spec.width) < 0.6,
               qPrintable(QString::number(metrics.averageCharWidth())));
      QCOMPARE(font.weight(), static_cast<QFont::Weight>(spec.weight));
    }
    const int groupHeight = QFontMetrics(MakeArialFont(DialogFonts()[0])).height();
    const int statusHeight = QFontMetrics(MakeArialFont(DialogFonts()[2])).height();
    QCOMPARE(QFontMetrics(dialog.Control(1022)->font()).height(), groupHeight);
    QCOMPARE(QFontMetrics(dialog.Control(ctl::kStatusLine)->font()).height(), groupHeight);
    QCOMPARE(QFontMetrics(dialog.Control(ctl::kDeviceStatus)->font()).height(), statusHeight);
    QCOMPARE(dialog.Control(ctl::kProgress)->font(), dialog.font());
  }

  // Every text a control can show fits inside it.
  void textsAreNotClipped() {
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    const QStringList status{"Detecting device..", "Device detected!", "Device not detected!"};
    const QStringList values{"_.__", "10.23", "0.00", "Aulo", "___", "??"};
    const QStringList phases{"UI", "RD", "GPS", "Sound data"};
    auto fits = [](QWidget* widget, const QString& text, int room) {
      const int width = QFontMetrics(widget->font()).horizontalAdvance(text);
      return width <= room;
    };
    for (const ControlSpec& spec : MainDialogTemplate().controls) {
      QWidget* widget = dialog.Control(spec.id);
      QStringList texts{TextOf(widget)};
      if (spec.id == ctl::kDeviceStatus)
        texts = status;
      if (spec.id == ctl::kStatusLine)
        texts = phases;
      if (spec.kind == ControlKind::StaticText && spec.id >= 1006 && spec.id <= 1020)
        texts = values;
      for (const QString& text : texts) {
        int room = widget->width();
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
          QStyleOptionButton option;
          option.initFrom(button);
          // The style subtracts the button's frame and margins, or the check box's indicator, so
          // the text is measured against what is left for it and not against the widget's full
          // width.
          room = button->style()
                     ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
                     .width();
        } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
          QStyleOptionButton option;
          option.initFrom(check);
          room =
              check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check).width();
        } else if (qobject_cast<QGroupBox*>(widget) != nullptr) {
          // TemplateGroupBox starts its title one average character from the left and adds 4
          // pixels of padding; the same indent is kept free on the right. With a width of 200 and
          // an average character of 6 the title has 200 - 12 - 4 = 184 pixels.
          room -= 2 * QFontMetrics(widget->font()).averageCharWidth() + 4;
        }
        QVERIFY2(fits(widget, text, room),
                 qPrintable(QString("%1 '%2' in %3 px").arg(spec.id).arg(text).arg(room)));
      }
    }
  }

  void firstStartInAnEmptyFolder() {
    QVERIFY(!QFile::exists(IniPath()));
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Empty and not the missing marker: the start has created the settings file but written
    // nothing into it.
    QCOMPARE(Ini(), QByteArray());
    QCOMPARE(Text(dialog, ctl::kFileName), QStringLiteral(" "));
    QCOMPARE(FileLabels(dialog), (QStringList{"", "", "", ""}));
    QCOMPARE(Text(dialog, ctl::kDeviceStatus), QString());
    QVERIFY(dialog.Control(ctl::kStart)->isEnabled());
    QVERIFY(messages_.empty());
    QCOMPARE(dialog.focusWidget(), dialog.Control(ctl::kOpen));
  }

  void rememberedImageIsShownBeforeTheWindowAppears() {
    RememberImage(WriteImage("aulo.bin", SampleImage()), "aulo.bin");
    // Taken before the dialog exists, to show that loading the remembered image leaves the
    // settings file byte for byte as it was. The dialog is never shown, so the labels must have
    // been filled by the constructor.
    const QByteArray ini = Ini();
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(Text(dialog, ctl::kFileName), QStringLiteral("aulo.bin"));
    QCOMPARE(FileLabels(dialog), (QStringList{"Aulo", "1.23", "0.45", "0.07"}));
    QCOMPARE(Ini(), ini);
    QVERIFY(messages_.empty());
  }

  // A settings file that is no regular file (a FIFO, whose open would wait for a writer; a
  // link to /dev/zero, which never ends) reads as missing: the window shows with the defaults.
  void settingsThatAreNoFileLetTheDialogStart_data() {
    QTest::addColumn<bool>("fifo");
    QTest::newRow("FIFO") << true;
    QTest::newRow("link to /dev/zero") << false;
  }
  void settingsThatAreNoFileLetTheDialogStart() {
    QFETCH(bool, fifo);
    std::optional<test::FifoWatchdog> watchdog;
    if (fifo) {
      watchdog.emplace(IniPath().toStdString());
      QVERIFY(watchdog->Made());
    } else {
      QVERIFY(QFile::link(QStringLiteral("/dev/zero"), IniPath()));
    }
    {
      // The inner block ends the dialog's life before Rescues is read, so an access to the
      // settings during destruction counts as well as one at the start.
      CFWUpdateManagerDlg dialog(Options(), Hooks());
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      QCOMPARE(Text(dialog, ctl::kFileName), QStringLiteral(" "));
      QCOMPARE(FileLabels(dialog), (QStringList{"", "", "", ""}));
      QVERIFY(messages_.empty());
    }
    if (watchdog) {
      QCOMPARE(watchdog->Rescues(), 0);  // nothing waited for a writer
    }
    const QFileInfo info(IniPath());
    QVERIFY(fifo ? !info.isFile() && info.exists() : info.isSymLink());
  }

  void choosingImages() {
    const QString good = WriteImage("good.bin", SampleImage());
    // Differs from the good image only in the tag of its GPS section, which is enough for the
    // dialog to refuse the whole file.
    const QString bad = WriteImage("bad.bin", SampleImage("GPX"));
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* open = qobject_cast<QPushButton*>(dialog.Control(ctl::kOpen));

    fileAnswers_ = {good};
    ClickWindowAt(dialog, open->geometry().center());
    QCOMPARE(Text(dialog, ctl::kFileName), QStringLiteral("good.bin"));
    QCOMPARE(FileLabels(dialog), (QStringList{"Aulo", "1.23", "0.45", "0.07"}));
    const QByteArray remembered =
        ("[latest_file]\nFILE_PATH=" + good + "\nFILE_NAME=good.bin\n").toUtf8();
    QCOMPARE(Ini(), remembered);
    QVERIFY(messages_.empty());

    fileAnswers_ = {bad};
    ClickWindowAt(dialog, open->geometry().center());
    // A refused image still puts its name in the edit, but all four labels fall back to
    // placeholders and do not keep the values of the image before it.
    QCOMPARE(Text(dialog, ctl::kFileName), QStringLiteral("bad.bin"));
    QCOMPARE(FileLabels(dialog), (QStringList{"___", "_.__", "_.__", "_.__"}));
    QCOMPARE(static_cast<int>(messages_.size()), 1);
    QCOMPARE(messages_[0].text, QStringLiteral("It is not correct file."));
    QCOMPARE(messages_[0].caption, QStringLiteral("test_gui"));
    QCOMPARE(messages_[0].icon, MessageIcon::None);
    QCOMPARE(Ini(), remembered);

    fileAnswers_ = {QString()};  // cancelled: nothing changes
    ClickWindowAt(dialog, open->geometry().center());
    // The count proves that the third click did ask, so the unchanged labels come from the
    // cancelled answer and not from a click that missed.
    QCOMPARE(filesAsked_, 3);
    QCOMPARE(Text(dialog, ctl::kFileName), QStringLiteral("bad.bin"));
    QCOMPARE(FileLabels(dialog), (QStringList{"___", "_.__", "_.__", "_.__"}));
    QCOMPARE(static_cast<int>(messages_.size()), 1);
  }

  void clickAtAControlsCentreReachesIt_data() {
    QTest::addColumn<int>("control");
    QTest::addColumn<ClickEffect>("effect");
    QTest::newRow("Open") << ctl::kOpen << ClickEffect::AsksForFile;
    QTest::newRow("file name edit") << ctl::kFileName << ClickEffect::TakesFocus;
    QTest::newRow("Start FW Update") << ctl::kStart << ClickEffect::StartsRun;
    QTest::newRow("FW Overwrite") << ctl::kOverwrite << ClickEffect::TicksBox;
  }

  // A click anywhere on an interactive control reaches it, whatever comes later in the
  // template order (the group boxes framing it) and so lies above it.
  void clickAtAControlsCentreReachesIt() {
    QFETCH(int, control);
    QFETCH(ClickEffect, effect);
    RememberImage(WriteImage("aulo.bin", SampleImage()), "aulo.bin");
    // The path names no port in the fresh folder, so a run started by the Start row fails and
    // needs no device.
    CFWUpdateManagerDlg dialog(Options({Path("no-port").toStdString()}), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWidget* widget = dialog.Control(control);
    const QRect area = widget->geometry();
    // Asks for the child under each pixel, so that a widget lying over even one edge of the
    // control is found. QRect's bottom() and right() are the last pixels inside, hence the
    // comparison with <=: a control at y 10 with height 14 ends at 23.
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        QWidget* reached = dialog.childAt(x, y);
        QVERIFY2(reached == widget,
                 qPrintable(QString("(%1, %2) reaches %3").arg(x).arg(y).arg(NameOf(reached))));
      }
    }

    ClickWindowAt(dialog, area.center());
    switch (effect) {
      case ClickEffect::AsksForFile:
        QCOMPARE(filesAsked_, 1);
        break;
      case ClickEffect::TakesFocus:
        QCOMPARE(dialog.focusWidget(), widget);
        break;
      case ClickEffect::StartsRun:
        // No device answers on the port: the run ends with the failure box.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(messages_.size()), 1, kWaitMs);
        // The first 12 characters are the spaced word, six letters with a space before each. They
        // tell the failure box from the success box, whose text begins with Update.
        QCOMPARE(messages_[0].text.left(12), QStringLiteral(" U P D A T E"));
        // The box can appear before the updater has finished, so the test waits for it to go idle
        // before the dialog is destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.core().updater().Busy(), kWaitMs);
        break;
      case ClickEffect::TicksBox:
        QVERIFY(qobject_cast<QCheckBox*>(widget)->isChecked());
        QVERIFY(dialog.IsOverwriteChecked());
        break;
    }
    if (effect != ClickEffect::AsksForFile)
      QCOMPARE(filesAsked_, 0);
    if (effect != ClickEffect::StartsRun)
      QVERIFY(messages_.empty());
  }

  // On the template's platform a button takes a click anywhere on its area: a check box not
  // only on its box and text.
  void buttonsTakeAClickOnTheirWholeArea() {
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (int id : {ctl::kOpen, ctl::kOverwrite}) {
      auto* button = qobject_cast<QAbstractButton*>(dialog.Control(id));
      QSignalSpy clicks(button, &QAbstractButton::clicked);
      const QRect area = button->geometry();
      // The corners of a QRect are its outermost pixels still inside, so each click lands on the
      // very edge of the control. With no answers queued the hook declines each time, and the four
      // clicks on Open leave filesAsked_ at 4.
      for (QPoint corner :
           {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()}) {
        ClickWindowAt(dialog, corner);
      }
      QVERIFY2(clicks.count() == 4, qPrintable(QString("%1: %2 of 4").arg(id).arg(clicks.count())));
    }
    QCOMPARE(filesAsked_, 4);
    QVERIFY(!dialog.IsOverwriteChecked());  // ticked and cleared twice
  }

  // QDialog by default presses a button on Enter and rejects itself on Escape. Here each of the
  // four controls gets all three keys while it has the focus, and then the dialog gets two
  // directly, so a handler that stops only one of the ways is caught.
  void enterAndEscNeverPressNorClose() {
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    int finished = 0;
    connect(&dialog, &QDialog::finished, this, [&] { ++finished; });
    auto* overwrite = qobject_cast<QCheckBox*>(dialog.Control(ctl::kOverwrite));
    for (int id : {ctl::kOpen, ctl::kFileName, ctl::kStart, ctl::kOverwrite}) {
      QWidget* widget = dialog.Control(id);
      widget->setFocus();
      for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(widget, key);
      }
    }
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(finished, 0);
    QCOMPARE(filesAsked_, 0);
    QVERIFY(!overwrite->isChecked());
    QVERIFY(!dialog.core().updater().Busy());
  }

  void closeIsRefusedWhileGrayedAndStopsDetection() {
    CFWUpdateManagerDlg dialog(Options({Path("no-port").toStdString()}, true), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The close button is a flag on the QWidget and on the QWindow behind it, and the window
    // manager is told of the second. Both are read, so a change that reaches only one of them
    // gives -1 and fails either comparison.
    const auto closeButton = [&dialog] {
      const bool widget = dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint);
      const bool window = dialog.windowHandle()->flags().testFlag(Qt::WindowCloseButtonHint);
      return widget && window ? 1 : !widget && !window ? 0 : -1;  // -1: the two disagree
    };
    QCOMPARE(closeButton(), 1);
    dialog.EnableCloseCommand(false);
    QCOMPARE(closeButton(), 0);  // the window manager is asked to hide or gray it
    QVERIFY(!dialog.close());
    QCOMPARE(beeps_, 1);  // a refused close is heard where the button stays
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.core().detection().Running());
    dialog.EnableCloseCommand(true);
    QCOMPARE(closeButton(), 1);
    // QWidget::setWindowFlags hides a window that is shown, so a flag change made that way would
    // need a new show(); this check would catch its absence.
    QVERIFY(dialog.isVisible());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(dialog.close());
    QVERIFY(timer.elapsed() < 2000);
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.core().detection().Running());
    QCOMPARE(beeps_, 1);
  }

  // Worker calls return at once, arrive in order, and are carried out on the UI thread.
  void workerCallsAreQueuedInOrder() {
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    auto* progress = qobject_cast<QProgressBar*>(dialog.Control(ctl::kProgress));
    std::vector<int> seen;
    bool onUiThread = true;
    // Direct: the slot runs on whichever thread changes the bar.
    connect(
        progress, &QProgressBar::valueChanged, this,
        [&](int value) {
          // valueChanged comes only when the value differs from the last one, and the worker sends
          // 1000 different positions, so 1000 entries mean that none was dropped or merged.
          seen.push_back(value);
          onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
        },
        Qt::DirectConnection);
    std::thread worker([&] {
      dialog.SetProgressRange(0, 1000);
      for (int i = 1; i <= 1000; ++i)
        dialog.SetProgressPos(i);
      dialog.SetControlText(ctl::kStatusLine, "GPS");
      dialog.EnableControl(ctl::kOpen, false);
    });
    worker.join();  // finished although the UI thread has handled nothing yet
    // Nothing may have reached the bar yet: the event loop has not run since the worker started. A
    // direct change from the worker would have left entries here, since the slot runs on the
    // calling thread.
    QVERIFY(seen.empty());
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(seen.size()), 1000, kWaitMs);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QVERIFY(onUiThread);
    QCOMPARE(Text(dialog, ctl::kStatusLine), QStringLiteral("GPS"));
    QVERIFY(!dialog.Control(ctl::kOpen)->isEnabled());

    // Positions outside the range are clamped; an empty range leaves an empty bar.
    dialog.SetProgressPos(5000);
    // On the UI thread the call takes effect before it returns, so no waiting is needed. 5000 lies
    // above the range of 0 to 1000 and becomes 1000.
    QCOMPARE(progress->value(), 1000);
    // QProgressBar takes a range of 0 to 0 as a sign to show a moving busy bar, so the dialog must
    // give it a range that is not empty.
    dialog.SetProgressRange(0, 0);
    QVERIFY(progress->maximum() > progress->minimum());
  }

  void workerMessageWaitsForTheUserUntilTheDialogCloses() {
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      dialog.ShowMessage(text::kUpdateFailed, MessageIcon::Error);
      returned = true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(messages_.size()), 1, kWaitMs);
    // The join comes only after the flag is set. Joining earlier would block the UI thread, whose
    // loop the worker needs for its message, and neither would go on.
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), kWaitMs);
    worker.join();
    QCOMPARE(messages_[0].icon, MessageIcon::Error);
    QVERIFY(messages_[0].text.startsWith(" U P D A T E  F A I L E D ! ! ! \n\n P l e a s e"));

    // While the UI thread does not run its loop the worker waits; closing releases it.
    returned = false;
    std::thread waiting([&] {
      dialog.ShowMessage("late", MessageIcon::None);
      returned = true;
    });
    // qSleep blocks the thread without handling events, unlike qWait, so the message stays queued
    // and the worker stays inside ShowMessage. The flag had to be cleared before this thread
    // started, as it still held true from the first.
    QTest::qSleep(200);
    QVERIFY(!returned.load());
    dialog.show();
    QVERIFY(dialog.close());
    waiting.join();
    QVERIFY(returned.load());
    // Handles whatever the late call left in the queue. The count stays at 1, so closing released
    // the worker without its message being shown afterwards.
    QCoreApplication::processEvents();
    QCOMPARE(static_cast<int>(messages_.size()), 1);
  }

  void messageBoxHasTheProgramCaptionAndTheErrorIcon() {
    CFWUpdateManagerDlg dialog(Options(), DialogHooks{});
    QString caption;
    QString shown;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // With no hooks set, ShowMessage opens a real QMessageBox and blocks in its modal loop. The
    // timer is therefore armed beforehand: it fires inside that loop, copies what the box shows
    // and presses Ok, which lets ShowMessage return.
    QTimer::singleShot(0, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      caption = box->windowTitle();
      shown = box->text();
      icon = box->icon();
      box->button(QMessageBox::Ok)->click();
    });
    dialog.ShowMessage(text::kUpdateFailed, MessageIcon::Error);
    QCOMPARE(caption, QStringLiteral("test_gui"));
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(shown.contains("F A I L E D ! ! ! \n\n P l e a s e"));

    // A short text under a longer caption: the box is as wide as its title bar needs.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("orvan-fwupdate-gui"),
                    QString::fromUtf8(text::kUpdateCompleted.data()), QMessageBox::Ok, &dialog);
    CFWUpdateManagerDlg::FitToCaption(box);
    box.show();
    // The width is read after show(), since a message box lays itself out when it is shown and
    // could undo a size set earlier.
    QVERIFY2(box.width() >= CFWUpdateManagerDlg::CaptionRoom(box.windowTitle(), box.font()),
             qPrintable(QString::number(box.width())));
  }

  void overwriteCheckIsReadWithoutWaiting() {
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    auto* overwrite = qobject_cast<QCheckBox*>(dialog.Control(ctl::kOverwrite));
    // join() blocks the UI thread while the worker reads, so a read that needed an answer from the
    // UI thread would never finish here. The plain bool is enough because it is looked at only
    // after the join.
    auto readFromWorker = [&] {
      bool value = false;
      std::thread worker([&] { value = dialog.IsOverwriteChecked(); });
      worker.join();
      return value;
    };
    QVERIFY(!readFromWorker());
    overwrite->setChecked(true);
    QVERIFY(readFromWorker());
  }

  // The file-name edit takes no typing and looks it: inside its frame it has the dialog's face
  // colour (the pixels just left of it), not the white of an edit that takes typing.
  void fileNameEditIsReadOnlyInLookAndBehaviour() {
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* edit = qobject_cast<QLineEdit*>(dialog.Control(ctl::kFileName));
    const QRect area = edit->geometry();
    const QImage shot = dialog.grab().toImage();
    // The one space in the edit draws nothing, so the sampled pixels are pure background. For an
    // edit with x from 100 to 299 and y from 50 to 69 the face is taken at (97, 59) and compared
    // at x 199 and 295, each at y 59 and 54.
    const QColor face = shot.pixelColor(area.left() - 3, area.center().y());
    for (int x : {area.center().x(), area.right() - 4}) {
      QCOMPARE(shot.pixelColor(x, area.center().y()), face);
      QCOMPARE(shot.pixelColor(x, area.top() + 4), face);
    }

    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("typed"));
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete})
      QTest::keyClick(edit, key);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), QStringLiteral(" "));
  }

  // As on the template's platform, the focused control shows its focus mark from the start,
  // before any key has been pressed: the same button drawn without the mark looks different.
  void focusMarkIsShownFromTheStart() {
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWidget* open = dialog.Control(ctl::kOpen);
    QCOMPARE(dialog.focusWidget(), open);
    const QImage marked = dialog.grab(open->geometry()).toImage();
    dialog.setAttribute(Qt::WA_KeyboardFocusChange, false);  // how Qt draws it before a key
    const QImage unmarked = dialog.grab(open->geometry()).toImage();
    QVERIFY(marked != unmarked);
  }

  // The file dialog of "Open" starts with "*.bin" in its name field, the one filter and the
  // default extension.
  void fileDialogStartsWithThePatternAsItsName() {
    DialogHooks hooks = Hooks();
    hooks.askOpenFile = nullptr;  // the real file dialog
    CFWUpdateManagerDlg dialog(Options(), std::move(hooks));
    QString name = QStringLiteral("<no file dialog>");
    QStringList filters;
    QString suffix;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    // A std::function and not a plain lambda, because it passes itself to the timer again. It
    // tries every 20 ms until a file dialog is the active modal widget. It captures by reference,
    // so the locals must live until the modal call has returned.
    std::function<void()> inspect = [&] {
      auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (files == nullptr) {
        QTimer::singleShot(20, this, inspect);
        return;
      }
      // fileNameEdit is the object name inside Qt's own file dialog; a native dialog has no such
      // child, and name would keep its start text.
      if (auto* field = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name = field->text();
      filters = files->nameFilters();
      suffix = files->defaultSuffix();
      mode = files->fileMode();
      files->reject();
    };
    QTimer::singleShot(0, this, inspect);
    // Blocks in the modal loop until inspect rejects the dialog, and a rejected dialog gives no
    // path. The captured values are therefore ready for the checks that follow.
    QCOMPARE(dialog.AskOpenFile(), std::optional<std::string>());
    QCOMPARE(name, QStringLiteral("*.bin"));
    QCOMPARE(filters, QStringList{QStringLiteral("binary file(*.bin)")});
    QCOMPARE(suffix, QStringLiteral("bin"));
    QCOMPARE(mode, QFileDialog::ExistingFile);
  }

  // A screen reader hears every control's name and description: the value labels say what
  // their value is ("Device Main version") and give the shown text as their value.
  void everyControlHasAnAccessibleNameAndDescription() {
    RememberImage(WriteImage("aulo.bin", SampleImage()), "aulo.bin");
    CFWUpdateManagerDlg dialog(Options(), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto accessible = [&dialog](int id) {
      return QAccessible::queryAccessibleInterface(dialog.Control(id));
    };
    for (const ControlSpec& spec : MainDialogTemplate().controls) {
      QAccessibleInterface* item = accessible(spec.id);
      QVERIFY2(item != nullptr, qPrintable(QString::number(spec.id)));
      QVERIFY2(!item->text(QAccessible::Name).isEmpty(), qPrintable(QString::number(spec.id)));
      QVERIFY2(!item->text(QAccessible::Description).isEmpty(),
               qPrintable(QString::number(spec.id)));
    }
    struct Case {
      int id;
      QString name;
      QString value;  // the shown text, for a value label
    };
    // The value column is compared only for labels. Device fields are empty because detection is
    // off, while the file fields come from the remembered sample image.
    const Case cases[] = {
        {ctl::kOpen, "Open", ""},
        {ctl::kFileName, "File name", ""},
        {ctl::kStart, "Start FW Update", ""},
        {ctl::kOverwrite, "FW Overwrite", ""},
        {ctl::kProgress, "Update progress", ""},
        {ctl::kFileModel, "File model", "Aulo"},
        {ctl::kFileMain, "File Main version", "1.23"},
        {ctl::kFileSub, "File Sub version", "0.45"},
        {ctl::kFileGps, "File GPS version", "0.07"},
        {ctl::kDeviceMain, "Device Main version", ""},
        {ctl::kDeviceSub, "Device Sub version", ""},
        {ctl::kDeviceGps, "Device GPS version", ""},
        {ctl::kDeviceModel, "Device model", ""},
        {ctl::kDeviceStatus, "Device detection status", ""},
        {ctl::kStatusLine, "Update status", ""},
        {1015, "Product FW Version", ""},
    };
    for (const Case& c : cases) {
      QAccessibleInterface* item = accessible(c.id);
      QCOMPARE(item->text(QAccessible::Name), c.name);
      if (qobject_cast<QLabel*>(dialog.Control(c.id)) != nullptr) {
        QCOMPARE(item->role(), QAccessible::StaticText);
        QCOMPARE(item->text(QAccessible::Value), c.value);
      }
    }
    dialog.SetControlText(ctl::kDeviceMain, "1.05");  // the value follows the shown text
    QCOMPARE(accessible(ctl::kDeviceMain)->text(QAccessible::Value), QStringLiteral("1.05"));
    QCOMPARE(accessible(ctl::kDeviceMain)->text(QAccessible::Name),
             QStringLiteral("Device Main version"));
  }

  void commandLine_data() {
    using Action = CFWUpdateManagerApp::CommandLine::Action;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("ports");
    // The option is accepted with its value as the next argument or after an equals sign, and may
    // repeat; the order given is kept.
    QTest::newRow("ports in order") << QStringList{"gui", "--port", "/dev/pts/7", "--port=/tmp/p"}
                                    << Action::Run << QStringList{"/dev/pts/7", "/tmp/p"};
    QTest::newRow("no option") << QStringList{"gui"} << Action::Run << QStringList{};
    QTest::newRow("--help") << QStringList{"gui", "--help"} << Action::Help << QStringList{};
    QTest::newRow("--version") << QStringList{"gui", "--version"} << Action::Version
                               << QStringList{};
    // Help wins over the options before it: the port already read is not reported.
    QTest::newRow("-h after a port")
        << QStringList{"gui", "--port", "/dev/pts/7", "-h"} << Action::Help << QStringList{};
    QTest::newRow("unknown option")
        << QStringList{"gui", "--bogus"} << Action::Error << QStringList{};
    QTest::newRow("port without path")
        << QStringList{"gui", "--port"} << Action::Error << QStringList{};
    QTest::newRow("stray argument")
        << QStringList{"gui", "stray"} << Action::Error << QStringList{};
  }

  void commandLine() {
    using Action = CFWUpdateManagerApp::CommandLine::Action;
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QStringList, ports);
    const CFWUpdateManagerApp::CommandLine parsed =
        CFWUpdateManagerApp::ParseCommandLine(arguments);
    QCOMPARE(parsed.action, action);
    QStringList parsedPorts;
    for (const std::string& port : parsed.ports)
      parsedPorts << QString::fromStdString(port);
    QCOMPARE(parsedPorts, ports);
    QCOMPARE(parsed.error.isEmpty(), action != Action::Error);
  }

  void programPrintsItsUsage_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("withDisplay");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutText");
    QTest::addColumn<QString>("stderrText");
    const QString usage = QStringLiteral("Usage: orvan-fwupdate-gui [--port PATH]...\n");
    // --help needs no display: it is answered before the window system is reached.
    QTest::newRow("--help") << "--help" << false << 0 << usage << QString();
    QTest::newRow("-h") << "-h" << false << 0 << usage << QString();
    QTest::newRow("--version") << "--version" << false << 0
                               << QString::fromStdString(orvan::VersionLine("orvan-fwupdate-gui") +
                                                         "\n")
                               << QString();
    QTest::newRow("unknown option") << "--bogus" << true << 2 << QString()
                                    << "orvan-fwupdate-gui: Unknown option 'bogus'.\n" + usage;
  }

  void programPrintsItsUsage() {
    QFETCH(QString, argument);
    QFETCH(bool, withDisplay);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutText);
    QFETCH(QString, stderrText);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken out in each row, so that the help and version rows run with no window system to reach;
    // a program that created its QApplication first would not exit normally with code 0.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      environment.remove(QString::fromLatin1(name));
    if (withDisplay)
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(dir_->path());
    program.start(QStringLiteral(ORVAN_FWUPDATE_GUI_EXE), {argument});
    QVERIFY(program.waitForFinished(kWaitMs));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, qPrintable(out + err));
    // An empty expectation means that the stream must be silent. Otherwise standard output has to
    // begin with the text, while standard error only has to contain it, so other lines may come
    // before it there.
    QVERIFY2(stdoutText.isEmpty() ? out.isEmpty() : out.startsWith(stdoutText), qPrintable(out));
    QVERIFY2(stderrText.isEmpty() ? err.isEmpty() : err.contains(stderrText), qPrintable(err));
    if (argument == QStringLiteral("--version"))
      QCOMPARE(out, stdoutText);  // that one line only
    else
      QVERIFY((out + err).contains("--port PATH"));
    QVERIFY(!QFile::exists(IniPath()));  // no dialog was started
  }

  // Over a remote port (the real ser2net, its chardelay on as by default and off): the device
  // is detected once and stays "Device detected!" with its versions, asked for them once, for
  // ORVAN_REMOTE_DETECTION_SECONDS (the test dialog_remote_detection sets it; without it the
  // case is skipped); then a Start click starts a run that completes, and the device pulled
  // out is noticed.
  void remoteDetectionStaysSteady_data() {
    QTest::addColumn<bool>("chardelay");
    QTest::newRow("chardelay on") << true;
    QTest::newRow("chardelay off") << false;
  }
  void remoteDetectionStaysSteady() {
    QFETCH(bool, chardelay);
    const int seconds = qEnvironmentVariableIntValue("ORVAN_REMOTE_DETECTION_SECONDS");
    if (seconds <= 0)
      QSKIP("ORVAN_REMOTE_DETECTION_SECONDS is not set (the test dialog_remote_detection)");
    // Counted in the simulator's log callback and read on the UI thread, hence atomic. It is
    // declared before the device, whose callback refers to it, so it is destroyed after the
    // device.
    std::atomic<int> versionQueries{0};
    sim::SimConfig config;
    config.pacing = true;
    config.log = [&](const std::string& line) {
      if (line == "command \"KNV\"")
        ++versionQueries;
    };
    sim::DeviceSimulator device(config);
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    const int tcpPort = FreeLoopbackPort();
    QVERIFY(tcpPort > 0);
    // Each arg() fills the lowest-numbered marker left, so the calls have to follow the order TCP
    // port, serial path, chardelay.
    WriteFile(Path("ser2net.yaml"), QStringLiteral("connection: &remote\n"
                                                   "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                                   "  connector: serialdev,%2,4800n81,local\n"
                                                   "  options:\n"
                                                   "    chardelay: %3\n")
                                        .arg(tcpPort)
                                        .arg(QString::fromStdString(device.PortPath()))
                                        .arg(chardelay ? "true" : "false")
                                        .toUtf8());
    QProcess ser2net;
    ser2net.setProcessChannelMode(QProcess::MergedChannels);
    // -n keeps ser2net in the foreground, so QProcess holds the serving process itself and
    // terminate() reaches it.
    ser2net.start(QStringLiteral("ser2net"), {"-n", "-u", "-c", Path("ser2net.yaml")});
    QVERIFY2(ser2net.waitForStarted(kWaitMs), "ser2net is missing");
    // A started process may not listen yet, so the dialog is created only once the port takes a
    // connection.
    QTRY_VERIFY_WITH_TIMEOUT(LoopbackListens(tcpPort), kWaitMs);
    const std::string port = "rfc2217://127.0.0.1:" + std::to_string(tcpPort);

    RememberImage(WriteImage("aulo.bin", SampleImage()), "aulo.bin");
    CFWUpdateManagerDlg dialog(Options({port}, true), Hooks());
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(Text(dialog, ctl::kDeviceStatus), QStringLiteral("Device detected!"),
                              kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Control(ctl::kStart)->isEnabled(), kWaitMs);
    const QStringList versions = DeviceLabels(dialog);
    QCOMPARE(versions, (QStringList{"Aulo", "1.00", "1.00", "1.00"}));
    QCOMPARE(versionQueries.load(), 1);

    // Looked at every 20 ms: any other status, placeholder or disabled button is seen.
    QStringList seen;
    QElapsedTimer watch;
    watch.start();
    // qWait runs the event loop, so the dialog goes on working while it is watched. Deviations are
    // collected and not asserted at once, which lets the failure show when they came; the message
    // is cut to the first ten.
    while (watch.elapsed() < seconds * 1000) {
      QTest::qWait(20);
      const QString status = Text(dialog, ctl::kDeviceStatus);
      if (status != QStringLiteral("Device detected!") || DeviceLabels(dialog) != versions ||
          !dialog.Control(ctl::kStart)->isEnabled()) {
        seen << QStringLiteral("%1 ms: %2 %3")
                    .arg(watch.elapsed())
                    .arg(status)
                    .arg(DeviceLabels(dialog).join(' '));
      }
    }
    QVERIFY2(seen.isEmpty(), qPrintable(seen.mid(0, 10).join('\n')));
    // Still the one query from the start: a detection that lost and found the device again between
    // two looks would have asked for the versions once more.
    QCOMPARE(versionQueries.load(), 1);

    auto* start = qobject_cast<QPushButton*>(dialog.Control(ctl::kStart));
    ClickWindowAt(dialog, start->geometry().center());
    QVERIFY(!start->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(messages_.size()), 1, 120000);
    QCOMPARE(messages_[0].text, QStringLiteral("Update completed!"));

    device.Unplug();
    QTRY_COMPARE_WITH_TIMEOUT(Text(dialog, ctl::kDeviceStatus),
                              QStringLiteral("Detecting device.."), kWaitMs);
    ser2net.terminate();
    ser2net.waitForFinished(kWaitMs);
  }

  // Start reads the image once: the file rewritten in place with another image of the same
  // layout as the device begins to take the Sub section changes nothing it gets.
  void wholeUpdateAgainstTheSimulator() {
    const QString image = WriteImage("full.bin", SampleImage("", true));
    // The versions differ as well as the content: a section taken from the rewritten file would
    // bring 1.24, 0.46 or 0.08 to the labels checked at the end, where 1.23, 0.45 and 0.07 are
    // expected.
    ImageSpec laterSpec;
    laterSpec.main = PatternSection(1500, 124, 11);
    laterSpec.sub = PatternSection(700, 46, 12);
    laterSpec.gps = PatternSection(300, 8, 13);
    laterSpec.sound = MakeSoundData(4096, 3);
    const std::vector<std::uint8_t> later = BuildImage(laterSpec);
    std::atomic<bool> rewritten{false};
    sim::SimConfig config;
    config.expectedImagePath = image.toStdString();
    config.log = [&](const std::string& line) {
      // On the device's thread, before it answers: the run waits for it.
      if (line == "command \"KRU\"" && !rewritten.exchange(true)) {
        // The stream is a temporary and closes at the end of the statement, so the whole new image
        // is written before the device answers. exchange lets only the first such command do this.
        std::ofstream(image.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(later.data()),
                   static_cast<std::streamsize>(later.size()));
      }
    };
    sim::DeviceSimulator device(config);
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    RememberImage(image, "full.bin");

    CFWUpdateManagerDlg dialog(Options({device.PortPath()}, true), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE_WITH_TIMEOUT(Text(dialog, ctl::kDeviceStatus), QStringLiteral("Device detected!"),
                              kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(DeviceLabels(dialog), (QStringList{"Aulo", "1.00", "1.00", "1.00"}),
                              kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Control(ctl::kStart)->isEnabled(), kWaitMs);

    auto* start = qobject_cast<QPushButton*>(dialog.Control(ctl::kStart));
    ClickWindowAt(dialog, start->geometry().center());
    // No waiting here: the click itself has to disable both buttons, so that a second click cannot
    // start another run.
    QVERIFY(!dialog.Control(ctl::kStart)->isEnabled());
    QVERIFY(!dialog.Control(ctl::kOpen)->isEnabled());
    QVERIFY(!dialog.close());  // refused during the run, with a beep and no close button
    QVERIFY(dialog.isVisible());
    QCOMPARE(beeps_, 1);
    QVERIFY(!dialog.windowHandle()->flags().testFlag(Qt::WindowCloseButtonHint));

    QTRY_VERIFY_WITH_TIMEOUT(!dialog.core().updater().Busy(), 60000);
    QCoreApplication::processEvents();
    QCOMPARE(static_cast<int>(messages_.size()), 1);
    QCOMPARE(messages_[0].text, QStringLiteral("Update completed!"));
    auto* progress = qobject_cast<QProgressBar*>(dialog.Control(ctl::kProgress));
    QTRY_COMPARE_WITH_TIMEOUT(progress->value(), progress->maximum(), kWaitMs);
    QCOMPARE(Text(dialog, ctl::kStatusLine), QString());
    // The device now reports the versions of the image it was given, which takes a new query, so
    // the labels are waited for.
    QTRY_COMPARE_WITH_TIMEOUT(DeviceLabels(dialog), (QStringList{"Aulo", "1.23", "0.45", "0.07"}),
                              kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Control(ctl::kStart)->isEnabled(), kWaitMs);
    QVERIFY(dialog.Control(ctl::kOpen)->isEnabled());
    QVERIFY(dialog.CloseCommandEnabled());
    QVERIFY(dialog.windowHandle()->flags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(rewritten.load());
    const auto uploads = device.Uploads();
    // One upload each for Main, Sub, GPS and sound. checkedAgainstImage is required too, so that
    // an upload the simulator never compared cannot pass.
    QCOMPARE(static_cast<int>(uploads.size()), 4);
    for (const auto& upload : uploads)
      QVERIFY2(upload.checkedAgainstImage && upload.matchesImage, upload.command.c_str());
    // Disabling the focused button did not push the focus into the edit.
    QCOMPARE(dialog.focusWidget(), start);
    QVERIFY(!qobject_cast<QLineEdit*>(dialog.Control(ctl::kFileName))->hasSelectedText());

    // Unplugged: the dialog goes back to looking for the device.
    device.Unplug();
    QTRY_COMPARE_WITH_TIMEOUT(Text(dialog, ctl::kDeviceStatus),
                              QStringLiteral("Detecting device.."), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(DeviceLabels(dialog), (QStringList{"___", "_.__", "_.__", "_.__"}),
                              kWaitMs);
    QVERIFY(dialog.close());
  }

  void closingDuringAVersionQueryDoesNotHang() {
    sim::SimConfig config;
    // The simulator stays silent where a reply is due, so the version query is still open when the
    // dialog is closed.
    config.faults = {{sim::FaultPoint::ReplyWord, sim::FaultKind::Silence, "", 1000000, 0}};
    sim::DeviceSimulator device(config);
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());

    CFWUpdateManagerDlg dialog(Options({device.PortPath()}, true), Hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Closing before the query has begun would not test the case, so the flag is awaited first.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.core().state().queryRunning.load() != 0, kWaitMs);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(dialog.close());
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
  }
};

// Makes a QApplication and runs each private slot as a test, with its _data slot supplying the
// rows. The moc include has to follow, as the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
