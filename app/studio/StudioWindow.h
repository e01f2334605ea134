// The studio's Qt 6 Widgets window: a thin view of StudioModel. Tabs of open
// files, the waveform overview with its selection and play cursor, the
// spectrograms of the selection before and after, the processor's settings
// beside them, and the transport (Space plays, B bypasses). UI thread only.
#pragma once

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QMainWindow>

#include <memory>
#include <string>

#include "app/studio/StudioModel.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QTabBar;
class QWidget;
class CQtFrontEnd;

namespace studio {

class OverviewView;
class SpectrogramView;
class TimeRuler;

class StudioWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit StudioWindow(QWidget* parent = nullptr);
  ~StudioWindow() override;

  StudioModel& Model() { return m_model; }
  // What the menus and keys do, callable from tests.
  bool OpenFile(const QString& path);
  void TogglePlay();
  void ToggleBypass();
  bool RenderTo(const QString& path);  // shows the progress dialog; returns at once
  void ChooseProcessor(const QString& name);
  // 0: the settings form made from the parameter table; n > 0: the
  // processor's n-th panel (StudioModel::PanelModes), embedded.
  void ChoosePanel(int index);
  QWidget* PanelWidget() const { return m_panelWidget; }
  // Asks for both spectrograms of the selection; they show when computed.
  void UpdateSpectrograms();
  bool SpectrogramsPending() const;
  // Puts the `zarnsp render` line of the current file and settings on the
  // clipboard and says so in the status line; the line (empty: none).
  QString CopyCommandLine();
  QString StatusText() const;
  QProgressDialog* RenderDialog() const { return m_renderDialog; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void OnTimer();
  void TakeSpectrograms();
  void RebuildTabs();
  void RebuildSettings();
  void ShowMessages();
  void OnOpen();
  void OnRender();
  void OnSaveSettings();
  void OnLoadSettings();
  void Refresh();

  StudioModel m_model;
  QTimer m_timer;
  QTimer m_spectrogramDelay;
  int m_clipTicks = 0;
  int m_knownDocuments = 0;
  int m_knownRecord = 0;
  QTabBar* m_tabs = nullptr;
  TimeRuler* m_ruler = nullptr;
  OverviewView* m_overview = nullptr;
  SpectrogramView* m_before = nullptr;
  SpectrogramView* m_after = nullptr;
  QLabel* m_info = nullptr;
  QComboBox* m_processors = nullptr;
  QLabel* m_about = nullptr;
  QComboBox* m_presets = nullptr;
  QWidget* m_settings = nullptr;
  QComboBox* m_panels = nullptr;
  QWidget* m_panelBox = nullptr;
  QWidget* m_panelWidget = nullptr;
  std::unique_ptr<CQtFrontEnd> m_front;
  QFormLayout* m_form = nullptr;
  QPushButton* m_play = nullptr;
  QPushButton* m_bypass = nullptr;
  QLabel* m_clip = nullptr;
  QLabel* m_status = nullptr;
  QProgressBar* m_loadBar = nullptr;
  QProgressDialog* m_renderDialog = nullptr;
  bool m_rebuilding = false;
};

}  // namespace studio
