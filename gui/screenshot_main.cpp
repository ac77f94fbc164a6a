// orvan-gui-screenshot OUT.png: renders the dialog as a user sees it in use (an image chosen,
// the simulated device detected) to a PNG, with a plain title bar showing the caption, the
// icon and the minimise and close boxes. `make screenshot` writes docs/screenshot.png.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "app/controls.h"
#include "device_simulator.h"
#include "fwupdate_dialog.h"
#include "image/image_builder.h"
#include "protocol/texts.h"

namespace {

// The write is tried only after a successful open, and a short count fails as well as -1. The file
// closes on return, before a caller goes on to read it.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The fill colour shows through as a one-pixel border, whose top row is part of the 30-pixel bar.
// A 400x300 client gives a 402x331 picture: the client covers rows 30 to 329 and row 330 is the
// bottom edge.
QImage WithTitleBar(const QImage& client, const QIcon& icon, const QString& caption) {
  constexpr int kBar = 30;
  QImage framed(client.width() + 2, client.height() + kBar + 1, QImage::Format_RGB32);
  framed.fill(QColor(0x9a, 0xa3, 0xad));
  QPainter painter(&framed);
  painter.fillRect(1, 1, client.width(), kBar - 1, QColor(0xe8, 0xec, 0xf0));
  painter.drawPixmap(8, (kBar - 16) / 2, icon.pixmap(16, 16));
  QFont font = QApplication::font();
  font.setPixelSize(13);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // The caption starts right of the icon, which ends at 24, and stops 20 pixels before the
  // minimise stroke.
  painter.drawText(QRect(30, 0, client.width() - 120, kBar), Qt::AlignVCenter, caption);
  // Minimise and close boxes; the dialog has no maximise box.
  painter.setPen(QPen(Qt::black, 1.2));
  const int right = client.width();
  painter.drawLine(right - 70, kBar / 2 + 4, right - 60, kBar / 2 + 4);
  painter.drawLine(right - 25, kBar / 2 - 5, right - 15, kBar / 2 + 5);
  painter.drawLine(right - 25, kBar / 2 + 5, right - 15, kBar / 2 - 5);
  painter.drawImage(1, kBar, client);
  return framed;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // QApplication has removed its own options from argc by now, so "-platform offscreen OUT.png"
  // still counts as one argument.
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvan-gui-screenshot OUT.png\n");
    return 2;
  }
  // Declared before the simulator and the dialog, so it is destroyed after both and its files
  // outlast them.
  QTemporaryDir dir;
  const QString image = dir.filePath("aulo_fw_v123.bin");
  orvan::ImageSpec spec;
  spec.main = orvan::PatternSection(4096, 123, 1);
  spec.sub = orvan::PatternSection(2048, 45, 2);
  spec.gps = orvan::PatternSection(1024, 7, 3);
  const auto bytes = orvan::BuildImage(spec);
  const QString ini = dir.filePath(QString::fromUtf8(orvan::text::kSettingsFileName.data()));
  // Both files must exist before the dialog is constructed, because its constructor reads the
  // settings and takes up the remembered image.
  if (!WriteBytes(image, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<qsizetype>(bytes.size()))) ||
      !WriteBytes(
          ini, ("[latest_file]\nFILE_PATH=" + image + "\nFILE_NAME=aulo_fw_v123.bin\n").toUtf8())) {
    std::fprintf(stderr, "orvan-gui-screenshot: cannot write the sample files\n");
    return 1;
  }

  orvan::sim::SimConfig config;
  config.mainVersion = 105;
  config.subVersion = 40;
  config.gpsVersion = 7;
  orvan::sim::DeviceSimulator device(config);
  std::string error;
  // Started ahead of the dialog, whose constructor begins detection on this port.
  if (!device.Start(&error)) {
    std::fprintf(stderr, "orvan-gui-screenshot: simulator: %s\n", error.c_str());
    return 1;
  }

  orvan::DialogOptions options;
  options.currentDirectory = dir.path().toStdString();
  options.ports = {device.PortPath()};
  CFWUpdateManagerDlg dialog(std::move(options));
  dialog.show();
  dialog.activateWindow();  // as a user sees it: active, its focus mark on "Open"
  QElapsedTimer waited;
  waited.start();
  auto* status = qobject_cast<QLabel*>(dialog.Control(orvan::ctl::kDeviceStatus));
  // Worker threads queue their changes to this thread, so the labels and buttons change only while
  // events are processed here. Both conditions are needed: the status text and the enabled Start
  // button arrive as separate calls. After 20 seconds the loop ends regardless, and the picture
  // shows the state reached.
  while ((status->text() != QString::fromUtf8(orvan::text::kDetected.data()) ||
          !dialog.Control(orvan::ctl::kStart)->isEnabled()) &&
         waited.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  QApplication::processEvents();
  // grab renders the widget without the window manager's frame, hence the painted title bar.
  const QImage shot =
      WithTitleBar(dialog.grab().toImage(), dialog.windowIcon(), dialog.windowTitle());
  // Comes after the grab, so nothing that stopping changes can appear in the picture.
  dialog.core().Shutdown();
  if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "orvan-gui-screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
