/*
 * Turns the argument list into a CommandLine value and acts on it: either text goes to a stream
 * and an exit code comes back, or the dialog runs until it closes. Parsing prints nothing and
 * never exits, so main can call it before a QApplication exists and InitInstance can call it again
 * afterwards. Only the second pass sees the list without Qt's own options, so an Error from the
 * first is not final.
 */
#include "fwupdate_app.h"

#include <QCommandLineParser>
#include <QFile>

#include "fwupdate_dialog.h"
#include "orvan/version.h"
#include "serial/port_help.h"

CFWUpdateManagerApp::CommandLine CFWUpdateManagerApp::ParseCommandLine(
    const QStringList& arguments) {
  QCommandLineParser parser;
  const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PATH"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringLiteral("version"));
  parser.addOption(port);
  parser.addOption(help);
  parser.addOption(version);
  CommandLine result;
  // Failure is tested before any option is looked at, so an unknown option next to --help gives
  // Error, not Help.
  if (!parser.parse(arguments)) {
    result.action = CommandLine::Action::Error;
    result.error = parser.errorText();
    return result;
  }
  if (parser.isSet(help)) {
    result.action = CommandLine::Action::Help;
    return result;
  }
  if (parser.isSet(version)) {
    result.action = CommandLine::Action::Version;
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.action = CommandLine::Action::Error;
    result.error =
        QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
    return result;
  }
  // Two --port options give two entries in the order typed; none leaves the list empty. encodeName
  // yields the bytes the file system uses for the path.
  for (const QString& path : parser.values(port)) {
    result.ports.push_back(QFile::encodeName(path).toStdString());
  }
  return result;
}

void CFWUpdateManagerApp::PrintUsage(std::FILE* stream) {
  constexpr std::size_t kColumns = 79;
  // The first-line prefix is 16 characters long, the same as the indent of 16 spaces.
  const std::string port =
      orvan::WrapText(orvan::DialogPortHelp(), kColumns, "  --port PATH   ", std::string(16, ' '));
  std::fprintf(
      stream,
      "Usage: orvan-fwupdate-gui [--port PATH]...\n"
      "The Orvan Aulo FW Update Tool dialog: choose a firmware image with \"Open\", and\n"
      "\"Start FW Update\" sends it to the display device found on a serial port.\n"
      "\n"
      "Options:\n"
      "%s\n"
      "  -h, --help    Print this help and exit.\n"
      "  --version     Print the program's version and exit.\n"
      "\n"
      "The last image accepted is remembered in \"Orvan Aulo FW Update Tool.ini\" in the\n"
      "current directory. Qt's own options (such as -platform) are accepted as well.\n"
      "Exit status: 0 when the dialog is closed or after --help; 2 on a bad command line.\n",
      port.c_str());
}

void CFWUpdateManagerApp::PrintVersion(std::FILE* stream) {
  std::fprintf(stream, "%s\n", orvan::VersionLine("orvan-fwupdate-gui").c_str());
}

int CFWUpdateManagerApp::InitInstance(const QStringList& arguments) {
  CommandLine commandLine = ParseCommandLine(arguments);
  switch (commandLine.action) {
    case CommandLine::Action::Help:
      PrintUsage(stdout);
      return 0;
    case CommandLine::Action::Version:
      PrintVersion(stdout);
      return 0;
    case CommandLine::Action::Error:
      std::fprintf(stderr, "orvan-fwupdate-gui: %s\n", commandLine.error.toLocal8Bit().constData());
      PrintUsage(stderr);
      return 2;
    case CommandLine::Action::Run:
      break;
  }
  orvan::DialogOptions options;
  options.ports = std::move(commandLine.ports);
  // The constructor already runs the start-up, so the ports must be in the options by now.
  CFWUpdateManagerDlg dialog(std::move(options));
  dialog.exec();  // the dialog's result is not used
  return 0;
}
