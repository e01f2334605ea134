// zarnsp-studio [FILE] [--screenshot PNG] [--processor NAME]: the studio's
// window. With --screenshot it opens FILE, draws the window offscreen,
// writes the picture and exits.
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
  // Qt took the user's locale for everything; numbers the panels and the
  // host print and parse stay in the C form ("0.5", not "0,5").
  setlocale(LC_NUMERIC, "C");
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
  if (shot.isNull() || !shot.save(QString::fromStdString(screenshot), "PNG")) {
    std::fprintf(stderr, "zarnsp: %s: cannot write the screenshot\n", screenshot.c_str());
    return 3;
  }
  return 0;
}
