// zarnsp-studio [FILE] [--screenshot PNG] [--processor NAME]: the studio's
// window. With --screenshot it opens FILE, draws the window offscreen,
// writes the picture and exits.
#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/OutputTarget.h"
#include "app/studio/StudioWindow.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string file, screenshot, processor;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--screenshot" && i + 1 < args.size()) {
      screenshot = args[++i];
    } else if (args[i] == "--processor" && i + 1 < args.size()) {
      processor = args[++i];
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::puts("usage: zarnsp studio [FILE] [--processor NAME] [--screenshot PNG]");
      return 0;
    } else if (!args[i].empty() && args[i][0] == '-') {
      std::fprintf(stderr,
                   "zarnsp: studio: unknown option '%s'\nusage: zarnsp studio [FILE] [--processor NAME] "
                   "[--screenshot PNG]\n",
                   args[i].c_str());
      return 2;
    } else if (file.empty()) {
      file = args[i];
    } else {
      std::fputs("zarnsp: studio opens one FILE from the command line (more from its File menu)\n", stderr);
      return 2;
    }
  }
  // Refused before any window: a screenshot would otherwise show the error
  // and the command succeed.
  if (!processor.empty() && host::FindEntry(processor) == nullptr) {
    std::fprintf(stderr, "zarnsp: studio: unknown processor '%s'; valid names: %s\n", processor.c_str(),
                 host::CommandNames().c_str());
    return 2;
  }
  if (!screenshot.empty() && host::SameFile(screenshot, file)) {
    std::fprintf(stderr, "zarnsp: studio: --screenshot %s is FILE; the picture needs a name of its own\n",
                 screenshot.c_str());
    return 2;
  }
  const bool display =
      std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
  if (!display) {
    if (screenshot.empty()) {
      std::fputs("zarnsp: studio: no display (set DISPLAY, or run it under xvfb-run)\n", stderr);
      return 4;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  studio::StudioWindow window;
  if (!processor.empty()) window.ChooseProcessor(QString::fromStdString(processor));
  if (!file.empty() && !window.OpenFile(QString::fromStdString(file))) {
    std::fprintf(stderr, "zarnsp: %s\n", window.StatusText().toUtf8().constData());
    if (!screenshot.empty()) return 3;
  }
  window.show();
  if (screenshot.empty()) return app.exec();

  // Until the file is open and shown, then the picture.
  while (window.Model().Loading()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  window.Model().WaitIdle();
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  window.UpdateSpectrograms();
  QElapsedTimer waited;
  waited.start();
  while (window.SpectrogramsPending() && waited.elapsed() < 120000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  const QPixmap shot = window.grab();
  // By temporary file and rename, as every output: a full disk leaves no
  // empty picture and an existing one as it was.
  std::string error;
  if (shot.isNull() ||
      !host::WriteSideFile(screenshot, error, [&](const std::string& temp, std::string& why) {
        // Encoded in memory and written with every byte checked: a file's
        // save reports no error its buffer hides, such as a full disk.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QFile file(QString::fromStdString(temp));
        const bool ok = buffer.open(QIODevice::WriteOnly) && shot.save(&buffer, "PNG") &&
                        file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                        file.write(bytes) == bytes.size() && file.flush();
        file.close();
        if (ok && file.error() == QFileDevice::NoError) return true;
        why = "cannot write the screenshot";
        return false;
      })) {
    std::fprintf(stderr, "zarnsp: %s\n",
                 error.empty() ? (screenshot + ": cannot draw the window").c_str() : error.c_str());
    return 3;
  }
  return 0;
}
