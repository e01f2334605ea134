// `zarnsp panel` with Qt 6 Widgets: one QApplication for the process, the
// front end mirroring the panel, library messages in message boxes.
#include "app/host/PanelWindow.h"

#include "app/pictures/ComparePicture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "app/pictures/ComparePicture.h"
#include "app/qt/QtFrontEnd.h"
#include "panels/SProcParamsDialog.h"
#include "platform/core/MessageSink.h"

namespace host {

namespace {

// Owns the application that ensureApp makes on first need and EndWindows destroys. It stays null
// when a QApplication already existed, so EndWindows then leaves that one alone.
std::unique_ptr<QApplication> g_app;

// Only the first call that finds no application has an effect, so its choice of platform holds for
// later callers: after GrabPanel has made an offscreen application, RunPanelWindow runs on it too.
// The variable must be set before the constructor, which reads it.
void ensureApp(bool offscreen) {
  if (g_app || QApplication::instance()) return;
  if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv for its whole life, so they are static rather
  // than locals.
  static int argc = 1;
  static char name[] = "zarnsp";
  static char* argv[] = {name, nullptr};
  g_app = std::make_unique<QApplication>(argc, argv);
}

// The panel's window: the panel, a line with the record, Done and Cancel.
// Closing it is Done; it stays open while a field is not acceptable.
class PanelDialog : public QDialog {
 public:
  PanelDialog(const std::function<bool()>& readBack) : m_readBack(readBack) {}
  // Done, closing the window and the timer of RunPanelWindow all end here, so none of them gets
  // past a readBack that returns false. Cancel calls done() directly and skips the check.
  void accept() override {
    if (!m_readBack()) {
      QMessageBox::warning(this, windowTitle(), "Some fields are not acceptable; they are shown in red.");
      return;
    }
    QDialog::accept();
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Ignoring the event keeps the window up; accept() hides it only if the fields pass.
    e->ignore();
    accept();
  }

 private:
  std::function<bool()> m_readBack;
};

}  // namespace

void EndWindows() { g_app.reset(); }

bool CanShowWindows(bool offscreen, std::string& reason) {
  // An existing application has already settled its platform, so the environment no longer
  // matters. The reason is written only when the answer is false.
  if (offscreen || QApplication::instance()) return true;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if ((platform && *platform) || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) return true;
  reason = "no display to show a window on (set DISPLAY, run under Xvfb, or use --gallery DIR for pictures)";
  return false;
}

PanelWindowResult RunPanelWindow(CSProcParamsDialog& panel, PanelFrame* listener, const std::string& title,
                                 const std::function<std::string()>& describe,
                                 const std::function<bool()>& readBack,
                                 const std::function<std::string(const char*)>& tipOf, double closeAfter) {
  ensureApp(false);
  // Declared before the dialog, so the dialog and the mirrored widgets in it are destroyed while
  // the front end still exists.
  CQtFrontEnd front;
  if (tipOf)
    front.SetToolTipSource([&tipOf](const char* name) { return QString::fromStdString(tipOf(name)); });
  PanelDialog dialog(readBack);
  dialog.setWindowTitle(QString::fromStdString(title));
  auto* layout = new QVBoxLayout(&dialog);
  QWidget* panelWidget = front.Mirror(&panel, &dialog);
  layout->addWidget(panelWidget);
  auto* status = new QLabel(&dialog);
  status->setWordWrap(true);
  status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status->setText(QString::fromStdString(describe()));
  layout->addWidget(status);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText("Done");
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog,
                   [&dialog] { dialog.done(QDialog::Rejected); });
  layout->addWidget(buttons);
  // Ties the window to its size hint: it follows the status text as that changes, and the user
  // can't resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The panel's parent window hears its changes; the status line follows.
  if (listener) listener->onChange = [&] { status->setText(QString::fromStdString(describe())); };
  // The handler refers to the local dialog, so the previous sink must be back before this function
  // returns.
  MessageSinkHandler previous = SetMessageSink([&dialog](const char* text, UINT type) {
    if (type & MB_ICONHAND)
      QMessageBox::critical(&dialog, dialog.windowTitle(), QString::fromUtf8(text));
    else
      QMessageBox::warning(&dialog, dialog.windowTitle(), QString::fromUtf8(text));
    return IDOK;
  });
  // Zero or less leaves the window open until the user ends it; 2.5 closes it after 2500 ms, by
  // way of accept() and its check.
  if (closeAfter > 0)
    QTimer::singleShot(static_cast<int>(closeAfter * 1000), &dialog, [&dialog] { dialog.accept(); });
  const int result = dialog.exec();
  SetMessageSink(previous);
  if (listener) listener->onChange = nullptr;
  PanelWindowResult r;
  r.done = result == QDialog::Accepted;
  return r;
}

bool GrabPanel(CSProcParamsDialog& panel, const std::string& path, int& width, int& height,
               std::string& error) {
  ensureApp(true);
  CQtFrontEnd front;
  // Without a parent the widget belongs to this pointer, which is declared after the front end and
  // so is released first.
  std::unique_ptr<QWidget> w(front.Mirror(&panel));
  if (!w) {
    error = "the panel has no window";
    return false;
  }
  // With this attribute show() lays the widget out without putting it on a screen; the pending
  // events are then handled so that grab() sees the finished layout.
  w->setAttribute(Qt::WA_DontShowOnScreen);
  w->show();
  QApplication::processEvents();
  const QPixmap picture = w->grab();
  // The size is set before saving, so the caller has it even if SavePng fails; without a widget it
  // is left untouched.
  width = picture.width();
  height = picture.height();
  return pictures::SavePng(picture.toImage(), path, error);
}

}  // namespace host
