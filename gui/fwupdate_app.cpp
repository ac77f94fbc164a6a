#include "fwupdate_app.h"

#include <QCommandLineParser>
#include <QFile>
#include <cstdio>

#include "fwupdate_dialog.h"

bool CFWUpdateManagerApp::ParsePorts(const QStringList& arguments, std::vector<std::string>& ports,
                                     QString& error) {
  QCommandLineParser parser;
  const QCommandLineOption port(
      QStringLiteral("port"),
      QStringLiteral("Serial port to search instead of the system's list (repeatable)."),
      QStringLiteral("PATH"));
  parser.addOption(port);
  if (!parser.parse(arguments)) {
    error = parser.errorText();
    return false;
  }
  if (!parser.positionalArguments().isEmpty()) {
    error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
    return false;
  }
  for (const QString& path : parser.values(port)) {
    ports.push_back(QFile::encodeName(path).toStdString());
  }
  return true;
}

int CFWUpdateManagerApp::InitInstance(const QStringList& arguments) {
  orvan::DialogOptions options;
  QString error;
  if (!ParsePorts(arguments, options.ports, error)) {
    std::fprintf(stderr, "%s\nusage: orvan-fwupdate-gui [--port PATH]...\n",
                 error.toLocal8Bit().constData());
    return 2;
  }
  CFWUpdateManagerDlg dialog(std::move(options));
  dialog.exec();  // the dialog's result is not used
  return 0;
}
