#include <QApplication>

#include "fwupdate_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  CFWUpdateManagerApp app;
  return app.InitInstance(QApplication::arguments());
}
