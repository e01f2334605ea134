// The Qt 6 Widgets front end of the window layer: it makes real widgets from
// a dialog's controls, sends what the user does to the model through the
// user driver, and brings every model change back to the widgets (under
// QSignalBlocker, so a change made by code never looks like a user's).
// Posted window messages wake the Qt loop; window timers run as QTimers.
// The kit's bitmap check boxes are drawn as lamps on the style's button, and
// a panel's named controls carry the command line's setting as tool tip.
// GUI thread only; one front end at a time (it is the layer's observer).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include "platform/ui/Wnd.h"

class QTimer;
class CSProcParamsDialog;
class CSoundProcessor;

class CQtFrontEnd : public QObject, public CUiObserver {
  Q_OBJECT

 public:
  CQtFrontEnd();
  ~CQtFrontEnd() override;

  // A widget that mirrors the window and its children (the window must
  // exist); its size is the window's. Parented to parent when given.
  QWidget* Mirror(CWnd* wnd, QWidget* parent = nullptr);
  QWidget* WidgetOf(CWnd* wnd) const;
  CWnd* WndOf(const QWidget* widget) const;
  // Calls the panel's OnProcessingTimer every periodMs while the panel lives.
  void StartProcessingTimer(CSProcParamsDialog* panel, CSoundProcessor* processor, int periodMs);
  // The tool tip of a panel's control from the command-line name of the
  // setting it changes (CSProcParamsDialog::ParameterOf; value labels take
  // their control's); empty: none. Applies to the widgets there are and
  // those to come.
  using ToolTipSource = std::function<QString(const char* setting)>;
  void SetToolTipSource(ToolTipSource source);

  // CUiObserver
  void OnCreated(CWnd* wnd) override;
  void OnDestroyed(CWnd* wnd) override;
  void OnChanged(CWnd* wnd, WndChange what) override;
  void OnTimerSet(CWnd* wnd, UINT_PTR id, UINT elapse) override;
  void OnTimerKilled(CWnd* wnd, UINT_PTR id) override;
  void OnPosted(CWnd* wnd) override;

 private slots:
  void Pump();

 private:
  QWidget* MakeWidget(CWnd* wnd, QWidget* parent);
  void Connect(CWnd* wnd, QWidget* widget);
  void Sync(CWnd* wnd);
  void Forget(CWnd* wnd);
  void ApplyToolTip(CWnd* wnd, QWidget* widget) const;

  std::map<CWnd*, QPointer<QWidget>> m_widgets;
  std::map<const QWidget*, CWnd*> m_wnds;
  std::map<std::pair<CWnd*, UINT_PTR>, QTimer*> m_timers;
  CUiObserver* m_pPrevious = nullptr;
  bool m_bPumpQueued = false;
  ToolTipSource m_toolTips;
};

// The caption a control shows: without the kit's "#@" marker; for labels
// also without the mnemonic '&'.
QString ControlCaption(CWnd* wnd);
