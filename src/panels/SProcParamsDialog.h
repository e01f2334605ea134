// The base of every processor's parameter panel, and the window functions
// the panels share. A panel is a modeless child dialog the host embeds: the
// host creates it (Create), sets the format, the record and the processing
// state, reads the edited record back (GetParameters) and calls
// OnProcessingTimer while the processor runs. After each accepted user
// change the panel posts WM_PARAMS_CHANGED to its parent; fields whose text
// is not acceptable are drawn red. User-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include "framework/SoundProcessorParams.h"
#include "platform/ui/Kit.h"
#include "platform/wavefile/WaveHeader.h"

class CSoundProcessor;

// Posted to a panel's parent after a user change; both parameters 0.
inline constexpr UINT WM_PARAMS_CHANGED = WM_USER + 30;  // 1054

// What links a control to the command line: the name `zarnsp render` gives
// the setting the control changes (a field of the record's table or a host
// option), and the label, if any, that shows a value of the record's table:
// the setting's own, or (shown) the field a host option sets, which the
// label then names ("threshold 3.50").
struct ControlParameter {
  int id;
  const char* name;
  int valueLabel = 0;
  const char* shown = nullptr;
};

class CSProcParamsDialog : public COwnerDialog {
 public:
  CSProcParamsDialog(int templateId, CWnd* pParent);

  // Creates the window from the template given at construction as a child
  // of pParent; FALSE when it cannot be made.
  virtual int Create(CWnd* pParent);
  using COwnerDialog::Create;
  BOOL OnInitDialog() override;

  // Posts WM_PARAMS_CHANGED to the parent, once initialised.
  virtual void ParamsChanged();
  // Panel → record (a record of the panel's processor class); 0 when a field
  // cannot be accepted or the record is of another class.
  virtual int GetParameters(void* pParams) { return 1; }
  // Record → panel; 0 for a record of another class.
  virtual int SetParameters(void* pParams) { return 1; }
  virtual void Processing(int bOn) { m_bProcessing = bOn; }
  virtual void SetFormat(tWAVEFORMATEX fmt) {
    m_format = fmt;
    m_bFormatSet = TRUE;
  }
  virtual void OnProcessingTimer(CSoundProcessor* pProcessor) {}

  void AddInvalidItem(int nID);
  void RemoveInvalidItem(int nID);
  bool IsInvalidItem(int nID) const;
  const std::vector<int>& GetInvalidItems() const { return m_invalidItems; }
  BOOL IsInitialised() const { return m_bInitialised; }
  BOOL IsProcessing() const { return m_bProcessing; }
  // The format's rate; 44100 until the host has set a format.
  double GetSampleRate() const;
  // The command-line setting of each named control, for tool tips.
  const std::vector<ControlParameter>& ControlParameters() const { return m_controlParams; }
  // The setting control nID changes, or null.
  const char* ParameterOf(int nID) const;

 protected:
  // Red text for the invalid controls, the system's text colour otherwise.
  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) override;

  // The record behind a panel's void* as its class; null when it is none.
  template <class T>
  static T* RecordAs(void* pParams) {
    return pParams ? dynamic_cast<T*>(static_cast<CSoundProcessorParams*>(pParams)) : nullptr;
  }

  // Names the settings of the panel's controls. Where a control has a value
  // label, record is a record of the panel's class: ShowValues reads the
  // panel into it and shows each value as the table gives it (its unit, its
  // conversion), so a label says what the command line would say.
  void NameControls(std::vector<ControlParameter> controls,
                    std::unique_ptr<CSoundProcessorParams> record = nullptr);
  // Rewrites the value labels from the panel's current values; panels call
  // it after each change of a labelled control and when a record is shown.
  void ShowValues();

  BOOL m_bInitialised = FALSE;
  std::vector<int> m_invalidItems;
  BOOL m_bProcessing = FALSE;
  tWAVEFORMATEX m_format{};
  BOOL m_bFormatSet = FALSE;

 private:
  std::vector<ControlParameter> m_controlParams;
  std::unique_ptr<CSoundProcessorParams> m_pValueRecord;
};

// Puts pWnd where the dialog has the placeholder control nPlaceholderID: the
// placeholder's rectangle (client coordinates unless bPopup), its visibility
// and its id (without bKeepId the placeholder is destroyed first; with it the
// window is made with id −1 and takes the id afterwards). With bShow the new
// window is shown. The window's creation result; 0 when there is no such
// placeholder.
int ReplacePlaceholder(CDialog* pDialog, int nPlaceholderID, CWnd* pWnd, BOOL bShow, DWORD dwStyle = 0,
                       BOOL bPopup = FALSE, BOOL bKeepId = FALSE);
// Starts a timer with the first id from 1 up that the window accepts; 0 when
// none below 10000 does.
UINT_PTR StartFreeTimer(CWnd* pWnd, UINT nPeriod);
// "12.500" → "12.5", "3.000" → "3"; a text without a point is unchanged.
CString TrimNumberText(const CString& text);
// A setting's value as a value label shows it, whatever the locale: whole
// numbers for integers, "on" / "off", otherwise two decimals below 10, one
// below 100, none above; then the unit ("3.50", "50 samples", "-45.3 dBFS",
// "80%").
CString FormatSettingValue(const ParamDescriptor& d, double value);

// Where a horizontal scroll-bar notification moves a thumb now at pos: a
// line is 1, a page `page`, a drag the thumb's nPos. False, pos unchanged,
// for a code that moves nothing (the end of a scroll, and here SB_LEFT and
// SB_RIGHT). Not clamped.
bool ScrollMove(UINT nSBCode, UINT nPos, int page, int& pos);
// As above, with SB_LEFT and SB_RIGHT moving to the bar's ends lo and hi.
bool ScrollMove(UINT nSBCode, UINT nPos, int page, int lo, int hi, int& pos);
