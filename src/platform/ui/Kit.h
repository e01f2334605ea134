// The maker's dialog-control kit: the owner dialog every panel stands on,
// the 0…1 slider window, the integer slider bar of the templates, bitmap
// check boxes, the bitmap box and the progress window of off-line runs.
// User-interface thread only; nothing blocks.
#pragma once

#include "platform/ui/Dialog.h"

// A dialog whose "#@" buttons the kit draws with its button bitmaps, with
// float access to edit fields.
class COwnerDialog : public CDialog {
 public:
  COwnerDialog(UINT nIDTemplate, CWnd* pParent, int nFlags = 0, int nOwnerDraw = 1,
               const RECT* pRect = nullptr);

  BOOL Create(UINT nIDTemplate, CWnd* pParent, int nFlags, int nStyle, const RECT* pRect);
  BOOL Create(const char* lpszTemplateName, CWnd* pParent, int nFlags, int nStyle, const RECT* pRect);
  using CDialog::Create;
  // Marks the "#@" push buttons owner-drawn (BS_OWNERDRAW) with the kit's
  // button bitmaps, then the dialog's own initialisation.
  BOOL OnInitDialog() override;

  virtual void OnDrawItem(int nIDCtl, void* lpDrawItemStruct) {}
  virtual void OnYes() {}
  virtual void OnNo() {}

  // The number in an edit field; 0 (and *pOk = FALSE) when the text is none.
  float GetDlgItemFloat(int nID, BOOL* pOk = nullptr) const;
  // Shows a value with up to six significant digits ("%g").
  void SetDlgItemFloat(int nID, float value);

  // The caption a "#@" button shows: without the marker.
  static CString ButtonCaption(const CString& text);
  static bool IsOwnerDrawnCaption(const CString& text);

 protected:
  int m_nOwnerDraw;
};

// The kit's button bitmaps, in the order the kit keeps them.
inline constexpr UINT IDB_BUTTON_UP = 25301, IDB_BUTTON_DOWN = 25302, IDB_BUTTON_FOCUS = 25303,
                      IDB_BUTTON_DISABLED = 25304, IDB_EMPTY = 25305;

// A horizontal or vertical slider over a template's frame. Its position is a
// double from 0 to 1; a user move sends WM_COMMAND (the slider's id, code 0)
// to the parent. Setting the position sends nothing.
class CSliderWnd : public CWnd {
 public:
  double GetPos() const { return m_state.dPos; }
  void SetPos(double pos);  // clamped to 0…1
  // Positions a user can reach: multiples of step (0: any).
  void SetStep(double step) { m_dStep = step; }
  double GetStep() const { return m_dStep; }
  BOOL UserScroll(UINT nSBCode, double pos) override;

 protected:
  WndKind DefaultKind() const override { return WndKind::Slider; }

 private:
  double m_dStep = 0.0;
};

// The slider bar of the templates (class "SliderBarControl"). Positions are
// signed integers in a range the parent sets; they travel in WPARAM and
// LRESULT as sign-extended values (read them with SliderBarPos).
inline constexpr UINT SLBM_POSCHANGED = WM_USER + 100;  // posted to the parent: wParam pos, HIWORD(lParam) id
inline constexpr UINT SLBM_SETPOS = WM_USER + 101;      // wParam pos, lParam 3
inline constexpr UINT SLBM_SETRANGE = WM_USER + 102;    // wParam min, lParam max
inline constexpr UINT SLBM_GETPOS = WM_USER + 103;      // returns the position
inline constexpr const char* kSliderBarClass = "SliderBarControl";
inline int SliderBarPos(std::uintptr_t v) { return static_cast<int>(static_cast<std::intptr_t>(v)); }
inline WPARAM SliderBarParam(int pos) { return static_cast<WPARAM>(static_cast<std::intptr_t>(pos)); }

class CSliderBar : public CWnd {
 public:
  static std::unique_ptr<CWnd> Make() { return std::make_unique<CSliderBar>(); }
  // Moves to pos (kept in the range) and posts SLBM_POSCHANGED to the parent.
  BOOL UserScroll(UINT nSBCode, double pos) override;

 protected:
  WndKind DefaultKind() const override { return WndKind::SliderBar; }
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// A box that shows a bitmap (class "BitmapBox").
inline constexpr const char* kBitmapBoxClass = "BitmapBox";
class CBitmapBox : public CWnd {
 public:
  static std::unique_ptr<CWnd> Make() { return std::make_unique<CBitmapBox>(); }

 protected:
  WndKind DefaultKind() const override { return WndKind::BitmapBox; }
};

// Check boxes drawn with bitmaps; the check state is the button's.
class CBitmapCheckBox : public CButton {
 public:
  CBitmapCheckBox() = default;
  CBitmapCheckBox(UINT nUnchecked, UINT nChecked) : m_bitmaps{nUnchecked, nChecked} {}
  // Takes over a check box of a dialog.
  BOOL RealSubclassWindow(CWnd* pControl);

 protected:
  WndKind DefaultKind() const override { return WndKind::CheckBox; }
  std::vector<UINT> m_bitmaps;
};

class CBitmapCheckBoxEx : public CBitmapCheckBox {
 public:
  // Unchecked, checked, disabled unchecked, disabled checked.
  void LoadBitmaps(UINT n1, UINT n2, UINT n3, UINT n4);
};

// The progress window of off-line runs: a title, a gradient bar and a
// Cancel button.
inline constexpr int IDD_GRADIENT_PROGRESS = 25300;
class CGradientProcessingDialog : public CDialog {
 public:
  CGradientProcessingDialog() = default;
  explicit CGradientProcessingDialog(CWnd* pParent) : CDialog(IDD_GRADIENT_PROGRESS, pParent) {}
  // The title's string id (0: "Processing").
  void SetTitleId(UINT nID) { m_nIDTitle = nID; }
  using CDialog::Create;
  BOOL Create(CWnd* pParent = nullptr);
  // Shows percent (0…100); non-zero once the user asked to cancel.
  int SetPercentage(double percent, int bRedraw);
  double GetPercentage() const { return m_state.percent; }
  BOOL IsCancelRequested() const { return m_bCancel; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  WndKind DefaultKind() const override { return WndKind::Progress; }

 private:
  UINT m_nIDTitle = 0;
  BOOL m_bCancel = FALSE;
};

// Module start and end: registers (unregisters) the kit's window classes
// "SliderBarControl" and "BitmapBox". Start runs when the library loads;
// both may be called again (tests do). Start returns FALSE when a class was
// already registered.
BOOL ZarnUIModuleStart();
void ZarnUIModuleEnd();
