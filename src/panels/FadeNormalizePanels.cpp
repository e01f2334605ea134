/*
 * Makes two slider dialogs, one for fade lengths and one for a normalize level, and registers
 * their templates, factories and catalog entries while static objects are constructed.
 * SetParameters copies a record into SliderMember values and UpdateData(FALSE) moves the sliders
 * to match; GetParameters runs the exchange the other way and fills the record. A slider's
 * notification arrives in OnCommand, which refreshes the shown values and reports the change. The
 * sliders replace placeholders in OnInitDialog, and DoDataExchange does nothing before that.
 */
#include "panels/FadeNormalizePanels.h"

#include "panels/PanelCatalog.h"
#include "panels/PanelTemplates.h"

namespace {

// The second row starts 38 units below the first and has 39 units down to the dialog's edge (43 +
// 39 = 82), the same room normalizeTemplate leaves its one row (5 + 39 = 44).
CDialogTemplate fadeTemplate() {
  CDialogTemplate t;
  t.id = IDD_FADE;
  t.caption = "Fade";
  t.cx = 180;
  t.cy = 82;
  paneltemplate::sliderRow(t, "Fade In:", IDC_FADE_IN_SLOT, 5);
  paneltemplate::sliderRow(t, "Fade out:", IDC_FADE_OUT_SLOT, 43);
  return t;
}

CDialogTemplate normalizeTemplate() {
  CDialogTemplate t;
  t.id = IDD_NORMALIZE;
  t.caption = "Normalize";
  t.cx = 180;
  t.cy = 44;
  paneltemplate::sliderRow(t, "Normalization level:", IDC_NORMALIZE_SLOT, 5);
  return t;
}

// A mode other than 0 gets nullptr, so callers must expect no panel; nothing here keeps the dialog
// it makes.
CDialog* makeFadePanel(CSoundProcessor*, CWnd* pParent, int nMode) {
  return nMode == 0 ? new CSPFadeParamsDialog(pParent) : nullptr;
}
CDialog* makeNormalizePanel(CSoundProcessor*, CWnd* pParent, int nMode) {
  return nMode == 0 ? new CSPNormalizeParamsDialog(pParent) : nullptr;
}

struct FadeNormalizePanelsRegistration {
  FadeNormalizePanelsRegistration() {
    RegisterDialogTemplate(fadeTemplate());
    RegisterDialogTemplate(normalizeTemplate());
    RegisterParametersDialog("CFadeSoundProcessor", &makeFadePanel);
    RegisterParametersDialog("CNormalizeSoundProcessor", &makeNormalizePanel);
    RegisterPanelCatalogEntry(
        {"CFadeSoundProcessor", 0, "full", "fade-in and fade-out length, 0…10 s on two sliders"});
    RegisterPanelCatalogEntry(
        {"CNormalizeSoundProcessor", 0, "full", "the target level, 0…1 of full scale on a slider"});
  }
} g_fadeNormalizePanelsRegistration;

}  // namespace

// ---------------------------------------------------------------- fade

CSPFadeParamsDialog::CSPFadeParamsDialog(CWnd* pParent) : CSProcParamsDialog(IDD_FADE, pParent) {
  NameControls({{IDC_FADE_IN_SLOT, "fade-in", ValueLabelOf(IDC_FADE_IN_SLOT)},
                {IDC_FADE_OUT_SLOT, "fade-out", ValueLabelOf(IDC_FADE_OUT_SLOT)}},
               std::make_unique<CFadeSoundProcessorParams>());
}

BOOL CSPFadeParamsDialog::OnInitDialog() {
  CSProcParamsDialog::OnInitDialog();
  // Both sliders must be windows before UpdateData(FALSE), or DoDataExchange returns early and the
  // stored values are not shown.
  ReplacePlaceholder(this, IDC_FADE_IN_SLOT, &m_fadeIn, TRUE);
  ReplacePlaceholder(this, IDC_FADE_OUT_SLOT, &m_fadeOut, TRUE);
  UpdateData(FALSE);
  ShowValues();
  return TRUE;
}

void CSPFadeParamsDialog::DoDataExchange(CDataExchange* pDX) {
  if (!m_fadeIn.IsWindow() || !m_fadeOut.IsWindow()) return;
  if (pDX->m_bSaveAndValidate) {
    // A record of 12 s maps to 1.2 and shows at 1.0; while the slider still reads 1.0 the value
    // stays 12, and at 0.5 it becomes 5.
    m_in.Save(m_fadeIn);
    m_out.Save(m_fadeOut);
  } else {
    m_in.Load(m_fadeIn);
    m_out.Load(m_fadeOut);
  }
}

int CSPFadeParamsDialog::GetParameters(void* pParams) {
  auto* p = RecordAs<CFadeSoundProcessorParams>(pParams);
  // The exchange must run before the copy, since OnCommand itself stores no slider position. On
  // failure the record is left untouched.
  if (!p || !UpdateData(TRUE)) return 0;
  p->m_dFadeIn = m_in.value;
  p->m_dFadeOut = m_out.value;
  return 1;
}

int CSPFadeParamsDialog::SetParameters(void* pParams) {
  auto* p = RecordAs<CFadeSoundProcessorParams>(pParams);
  if (!p) return 0;
  m_in.Set(p->m_dFadeIn);
  m_out.Set(p->m_dFadeOut);
  UpdateData(FALSE);
  ShowValues();
  return 1;
}

BOOL CSPFadeParamsDialog::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) != 0 || (id != IDC_FADE_IN_SLOT && id != IDC_FADE_OUT_SLOT)) return FALSE;
  ShowValues();
  ParamsChanged();
  return TRUE;
}

// ---------------------------------------------------------------- normalize

CSPNormalizeParamsDialog::CSPNormalizeParamsDialog(CWnd* pParent)
    : CSProcParamsDialog(IDD_NORMALIZE, pParent) {
  NameControls({{IDC_NORMALIZE_SLOT, "level", ValueLabelOf(IDC_NORMALIZE_SLOT)}},
               std::make_unique<CNormalizeSoundProcessorParams>());
}

BOOL CSPNormalizeParamsDialog::OnInitDialog() {
  CSProcParamsDialog::OnInitDialog();
  ReplacePlaceholder(this, IDC_NORMALIZE_SLOT, &m_level, TRUE);
  UpdateData(FALSE);
  ShowValues();
  return TRUE;
}

// Both factors of m_pos are 1, so position and level are the same number: a slider at 0.8 stores
// 0.8.
void CSPNormalizeParamsDialog::DoDataExchange(CDataExchange* pDX) {
  if (!m_level.IsWindow()) return;
  if (pDX->m_bSaveAndValidate)
    m_pos.Save(m_level);
  else
    m_pos.Load(m_level);
}

int CSPNormalizeParamsDialog::GetParameters(void* pParams) {
  auto* p = RecordAs<CNormalizeSoundProcessorParams>(pParams);
  if (!p || !UpdateData(TRUE)) return 0;
  p->m_dLevel = m_pos.value;
  return 1;
}

int CSPNormalizeParamsDialog::SetParameters(void* pParams) {
  auto* p = RecordAs<CNormalizeSoundProcessorParams>(pParams);
  if (!p) return 0;
  m_pos.Set(p->m_dLevel);
  UpdateData(FALSE);
  ShowValues();
  return 1;
}

BOOL CSPNormalizeParamsDialog::OnCommand(WPARAM wParam, LPARAM) {
  if (HIWORD(wParam) != 0 || LOWORD(wParam) != IDC_NORMALIZE_SLOT) return FALSE;
  ShowValues();
  ParamsChanged();
  return TRUE;
}
