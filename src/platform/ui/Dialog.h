// Dialogs made from templates, and data exchange between a dialog's members
// and its controls in both directions, with validation.
//
// A template is our own table of the controls a dialog holds: class, text,
// id, style, rectangle in dialog units and, for combo boxes, the initial
// list. Templates are registered by id at start-up; CDialog::Create builds
// the windows from one. User-interface thread only.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/ui/Wnd.h"

struct CDialogItem {
  const char*
      className;  // "STATIC", "EDIT", "BUTTON", "COMBOBOX", "SCROLLBAR", "msctls_updown32", or registered
  const char* text;
  int id;
  DWORD style;                             // WS_CHILD is implied
  short x, y, cx, cy;                      // dialog units
  std::vector<const char*> initData = {};  // combo box entries
};

struct CDialogTemplate {
  int id = 0;
  const char* name = nullptr;  // for Create by name; may be null
  const char* caption = "";
  short cx = 0, cy = 0;  // dialog units
  std::vector<CDialogItem> items;
  const char* fontName = "MS Sans Serif";
  int pointSize = 8;
};

// Registers (or replaces) a template; start-up code calls it.
void RegisterDialogTemplate(const CDialogTemplate& tmpl);
const CDialogTemplate* FindDialogTemplate(int id);
const CDialogTemplate* FindDialogTemplate(const char* name);
// Dialog units to pixels for the templates' font (8-point MS Sans Serif:
// 6 × 13 base units): x·6/4, y·13/8.
void MapDialogUnits(RECT* rect);

class CDataExchange;

// Thrown by CDataExchange::Fail; UpdateData catches it.
struct CUserException {};

class CDialog : public CWnd {
 public:
  CDialog() = default;
  CDialog(UINT nIDTemplate, CWnd* pParent) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParent) {}

  // Builds the dialog and its controls from the template and sends
  // WM_INITDIALOG (OnInitDialog). FALSE, with nothing left created, when the
  // template is unknown, a control's class is not registered, or
  // OnInitDialog fails.
  virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  BOOL Create(const char* lpszTemplateName, CWnd* pParentWnd = nullptr);
  virtual BOOL OnInitDialog();
  // Controls → members (TRUE) or members → controls (FALSE). FALSE when a
  // field failed validation (its message has been shown).
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  virtual void DoDataExchange(CDataExchange* pDX) {}
  virtual void OnOK() { UpdateData(TRUE); }
  virtual void OnCancel() {}
  UINT GetTemplateId() const { return m_nIDTemplate; }
  const CDialogTemplate* GetTemplate() const { return m_pTemplate; }
  void MapDialogRect(LPRECT rect) const { MapDialogUnits(rect); }

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  UINT m_nIDTemplate = 0;
  CWnd* m_pParentWnd = nullptr;

 private:
  BOOL CreateFrom(const CDialogTemplate* tmpl, CWnd* pParentWnd);
  const CDialogTemplate* m_pTemplate = nullptr;
  CFont m_font;  // the template's font, the controls' font unless they get another
};

class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
      : m_pDlgWnd(pDlgWnd), m_bSaveAndValidate(bSaveAndValidate) {}
  // The control the next validation refers to.
  CWnd* PrepareCtrl(int nIDC);
  CWnd* PrepareEditCtrl(int nIDC);
  // Ends the exchange as failed.
  [[noreturn]] void Fail();

  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
  int m_idLastControl = 0;
  BOOL m_bEditLastControl = FALSE;
};

// Text fields: integers as "%d", doubles as "%.15g", floats as "%.6g". A
// field that is not a number shows a message and fails the exchange.
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);
void DDX_Text(CDataExchange* pDX, int nIDC, double& value);
void DDX_Text(CDataExchange* pDX, int nIDC, float& value);
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
// A radio group starting at nIDC (until the next WS_GROUP): the checked
// button's index, −1 when none.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);
void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index);
void DDX_Scroll(CDataExchange* pDX, int nIDC, int& value);
// Lets a member control object take over the template's control.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Range checks of the last field, when saving.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);
void DDV_MinMaxDouble(CDataExchange* pDX, double value, double minVal, double maxVal);

// The number a whole text holds (blanks around it allowed); false when none.
bool ParseDouble(const char* text, double& value);
bool ParseInt(const char* text, int& value);
