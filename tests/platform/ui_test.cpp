// The window layer: templates, the notification rules of programmatic and
// user changes, timers, data exchange and the dialog kit.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/Kit.h"
#include "platform/ui/UserDriver.h"
#include "support/TestSupport.h"

namespace {

// Drives a dialog built from an in-memory template and checks which messages its controls send
// back. The fixture registers the template, creates the dialog and empties its record, so a test
// sees just what it causes itself. Changes go in either through the controls' own methods, as
// program code makes them, or through the User... helpers, which stand in for mouse and keyboard.
// The dialog's handlers append what reaches them to one list in order of arrival, and the tests
// compare that list with the controls' state. Posted messages join it only once
// DispatchPostedMessages runs.
constexpr int kTemplate = 9001;
constexpr int kEdit = 10, kReadOnly = 11, kCheck = 12, kRadioA = 13, kRadioB = 14, kRadioC = 15, kCombo = 16,
              kScroll = 17, kSpin = 18, kPush = 19, kBar = 20, kOwner = 21;

void registerTestTemplate() {
  CDialogTemplate t;
  t.id = kTemplate;
  t.cx = 200;
  t.cy = 100;
  const DWORD v = WS_VISIBLE;
  // Order matters here. UDS_AUTOBUDDY makes the spin adopt the control just before it, so the edit
  // must come directly ahead of it. WS_GROUP starts a radio group that runs to the next WS_GROUP,
  // so A and B form one group and C stands alone.
  t.items = {
      {"EDIT", "1", kEdit, v, 4, 4, 40, 12},
      {"msctls_updown32", "", kSpin, v | UDS_AUTOBUDDY | UDS_SETBUDDYINT, 44, 4, 10, 12},
      {"EDIT", "ro", kReadOnly, v | ES_READONLY, 4, 20, 40, 12},
      {"BUTTON", "Check", kCheck, v | BS_AUTOCHECKBOX, 4, 36, 40, 10},
      {"BUTTON", "A", kRadioA, v | WS_GROUP | BS_AUTORADIOBUTTON, 4, 48, 40, 10},
      {"BUTTON", "B", kRadioB, v | BS_AUTORADIOBUTTON, 4, 58, 40, 10},
      {"BUTTON", "C", kRadioC, v | WS_GROUP | BS_AUTORADIOBUTTON, 4, 68, 40, 10},
      {"COMBOBOX", "", kCombo, v | CBS_DROPDOWNLIST, 60, 4, 60, 50, {"one", "two", "three"}},
      {"SCROLLBAR", "", kScroll, v | SBS_HORZ, 60, 20, 60, 10},
      {"BUTTON", "Push", kPush, v, 60, 36, 40, 14},
      {kSliderBarClass, "0,15,0", kBar, v, 130, 4, 12, 80},
      {"BUTTON", "#@&Default", kOwner, v, 60, 56, 40, 14},
  };
  RegisterDialogTemplate(t);
}

// Records what reaches it, as a panel's parent or a dialog would see it.
class RecordingDialog : public COwnerDialog {
 public:
  RecordingDialog() : COwnerDialog(kTemplate, nullptr) {}
  // One received message. pos carries the spin's delta or the scroll position and stays 0 for
  // commands; code stays 0 for slider bar moves.
  struct Seen {
    UINT message;
    int id;
    UINT code;
    int pos;
  };
  std::vector<Seen> seen;
  // Handed back as the result of a spin's notification; nonzero refuses the step.
  LRESULT refuseSpin = 0;
  int value = 0;
  double real = 0;
  // Index within the radio group, 0 for A and 1 for B; -1 means none is checked.
  int radio = -1;

 protected:
  // Returns TRUE without calling the base class, so a recorded command goes no further.
  BOOL OnCommand(WPARAM w, LPARAM) override {
    seen.push_back({WM_COMMAND, LOWORD(w), HIWORD(w), 0});
    return TRUE;
  }
  // Reads the header as NMUPDOWN, so iDelta means something only for notifications from an up-down
  // control.
  BOOL OnNotify(WPARAM, LPARAM l, LRESULT* result) override {
    auto* nm = reinterpret_cast<NMUPDOWN*>(l);
    seen.push_back({WM_NOTIFY, static_cast<int>(nm->hdr.idFrom), nm->hdr.code, nm->iDelta});
    *result = refuseSpin;
    return TRUE;
  }
  void OnHScroll(UINT code, UINT pos, CScrollBar* bar) override {
    seen.push_back({WM_HSCROLL, bar ? bar->GetDlgCtrlID() : 0, code, static_cast<int>(pos)});
  }
  // Slider bar moves have no handler of their own and are picked out here. The message still goes
  // on to the base class, which routes commands, notifications and scrolling to the overrides
  // above.
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    if (message == SLBM_POSCHANGED)
      seen.push_back({message, HIWORD(static_cast<std::uintptr_t>(l)), 0, SliderBarPos(w)});
    return COwnerDialog::WindowProc(message, w, l);
  }
  // The range check must directly follow the exchange of the same field, because it applies to the
  // control exchanged last. DDX_Radio takes the first button of the group, the one with WS_GROUP.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Text(pDX, kEdit, value);
    DDV_MinMaxInt(pDX, value, 1, 100);
    DDX_Radio(pDX, kRadioA, radio);
  }
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTestTemplate();
    ASSERT_TRUE(dlg.Create(kTemplate, nullptr));
    // Drops whatever creation itself reported, so tests can count from zero.
    dlg.seen.clear();
  }
  // Gives null once the control is gone, as the bitmap check box test relies on.
  CWnd* item(int id) { return dlg.GetDlgItem(id); }
  RecordingDialog dlg;
};

TEST_F(UiTest, TemplateMakesEveryControlOfItsKindInPixels) {
  EXPECT_EQ(item(kEdit)->GetKind(), WndKind::Edit);
  EXPECT_EQ(item(kCheck)->GetKind(), WndKind::CheckBox);
  EXPECT_EQ(item(kRadioB)->GetKind(), WndKind::RadioButton);
  EXPECT_EQ(item(kCombo)->GetKind(), WndKind::ComboBox);
  EXPECT_EQ(static_cast<CComboBox*>(item(kCombo))->GetCount(), 3);
  EXPECT_EQ(item(kBar)->GetKind(), WndKind::SliderBar);
  EXPECT_EQ(static_cast<CSpinButtonCtrl*>(item(kSpin))->GetBuddy(), item(kEdit));
  RECT r;
  // The template's numbers are dialog units: x 60 becomes pixel 90, and the right edge 60 + 60 =
  // 120 becomes 180, a factor of 1.5. Vertically, 20 becomes 32.
  item(kScroll)->GetWindowRect(&r);
  EXPECT_EQ(r.left, 90);
  EXPECT_EQ(r.top, 32);
  EXPECT_EQ(r.right, 180);
  // "#@" buttons are the kit's; their caption loses the marker.
  EXPECT_EQ(item(kOwner)->GetStyle() & BS_TYPEMASK, BS_OWNERDRAW);
  EXPECT_EQ(COwnerDialog::ButtonCaption(item(kOwner)->GetWindowText()), CString("&Default"));
}

TEST_F(UiTest, ProgrammaticChangesNotifyOnlyForEditText) {
  static_cast<CComboBox*>(item(kCombo))->SetCurSel(1);
  static_cast<CButton*>(item(kCheck))->SetCheck(BST_CHECKED);
  static_cast<CScrollBar*>(item(kScroll))->SetScrollPos(5);
  EXPECT_TRUE(dlg.seen.empty());
  item(kEdit)->SetWindowText("42");
  ASSERT_EQ(dlg.seen.size(), 1u);
  EXPECT_EQ(dlg.seen[0].id, kEdit);
  EXPECT_EQ(dlg.seen[0].code, EN_CHANGE);
}

TEST_F(UiTest, UserActionsGiveThePlatformsNotifications) {
  EXPECT_TRUE(UserTyped(item(kEdit), "7"));
  EXPECT_FALSE(UserTyped(item(kReadOnly), "x"));
  EXPECT_EQ(item(kReadOnly)->GetWindowText(), CString("ro"));
  item(kPush)->EnableWindow(FALSE);
  EXPECT_FALSE(UserClicked(item(kPush)));

  EXPECT_TRUE(UserClicked(item(kCheck)));
  EXPECT_EQ(item(kCheck)->SendMessage(BM_GETCHECK), BST_CHECKED);
  UserClicked(item(kRadioA));
  UserClicked(item(kRadioB));
  UserClicked(item(kRadioC));  // its own group: A/B keep their state
  EXPECT_EQ(dlg.IsDlgButtonChecked(kRadioA), 0u);
  EXPECT_EQ(dlg.IsDlgButtonChecked(kRadioB), 1u);
  EXPECT_EQ(dlg.IsDlgButtonChecked(kRadioC), 1u);

  EXPECT_TRUE(UserSelected(item(kCombo), 2));
  // The list has three entries, so 2 is the last valid index.
  EXPECT_FALSE(UserSelected(item(kCombo), 3));
  EXPECT_TRUE(UserScrolled(item(kScroll), SB_THUMBPOSITION, 33));
  EXPECT_EQ(static_cast<CScrollBar*>(item(kScroll))->GetScrollPos(), 0)
      << "a scroll bar does not move itself";

  std::vector<std::pair<int, UINT>> got;
  for (auto& s : dlg.seen) got.emplace_back(s.id, s.code);
  const std::vector<std::pair<int, UINT>> want = {
      {kEdit, EN_CHANGE},    {kCheck, BN_CLICKED},    {kRadioA, BN_CLICKED},      {kRadioB, BN_CLICKED},
      {kRadioC, BN_CLICKED}, {kCombo, CBN_SELCHANGE}, {kScroll, SB_THUMBPOSITION}};
  // Comparing the whole list also proves that the refused actions, on the read-only edit, the
  // disabled button and index 3, reported nothing.
  EXPECT_EQ(got, want);
  EXPECT_EQ(dlg.seen.back().pos, 33);
}

TEST_F(UiTest, SpinUpGivesANegativeDeltaAndWritesItsBuddy) {
  auto* spin = static_cast<CSpinButtonCtrl*>(item(kSpin));
  spin->SetRange32(1, 100);
  spin->SetPos32(50);
  ASSERT_TRUE(UserSpun(spin, true));
  ASSERT_GE(dlg.seen.size(), 1u);
  // The first entry is the spin's question, although SetPos32 ran earlier: setting the position
  // from code reports nothing. The edit's EN_CHANGE comes last, since the buddy is written only
  // after the delta is accepted.
  EXPECT_EQ(dlg.seen[0].message, WM_NOTIFY);
  EXPECT_EQ(dlg.seen[0].code, UDN_DELTAPOS);
  EXPECT_EQ(dlg.seen[0].pos, -1);
  EXPECT_EQ(spin->GetPos32(), 49);
  EXPECT_EQ(item(kEdit)->GetWindowText(), CString("49"));
  EXPECT_EQ(dlg.seen.back().code, EN_CHANGE);
  // A refused delta leaves everything as it was; the range holds.
  dlg.refuseSpin = 1;
  UserSpun(spin, false);
  EXPECT_EQ(spin->GetPos32(), 49);
  dlg.refuseSpin = 0;
  // At the upper limit a step of +1 would give 101; the position stays at 100.
  spin->SetPos32(100);
  UserSpun(spin, false);
  EXPECT_EQ(spin->GetPos32(), 100);
}

TEST_F(UiTest, TimersRefuseAnIdInUseAndEndWithTheWindow) {
  EXPECT_EQ(dlg.SetTimer(1, 100), 1u);
  // An id in use yields 0 instead of replacing the running timer; after KillTimer the id is free
  // again.
  EXPECT_EQ(dlg.SetTimer(1, 100), 0u);
  EXPECT_EQ(dlg.SetTimer(2, 100), 2u);
  EXPECT_TRUE(FireTimer(&dlg, 2));
  EXPECT_FALSE(FireTimer(&dlg, 3));
  EXPECT_TRUE(dlg.KillTimer(1));
  EXPECT_EQ(dlg.SetTimer(1, 100), 1u);
  dlg.DestroyWindow();
  EXPECT_TRUE(dlg.GetTimers().empty());
}

TEST_F(UiTest, DataExchangeValidatesAndFillsBothWays) {
  testsupport::MessageCapture capture;
  dlg.value = 12;
  dlg.radio = 1;
  ASSERT_TRUE(dlg.UpdateData(FALSE));
  EXPECT_EQ(item(kEdit)->GetWindowText(), CString("12"));
  EXPECT_EQ(dlg.IsDlgButtonChecked(kRadioB), 1u);
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // Blanks around a number are accepted, and 1 is the lowest value allowed. Trailing letters, an
  // empty text and 101 each fail with one message, which makes the four counted below.
  for (const Case& c : {Case{" 99 ", true, 99}, Case{"1", true, 1}, Case{"abc", false, 0},
                        Case{"5x", false, 0}, Case{"101", false, 0}, Case{"", false, 0}}) {
    item(kEdit)->SetWindowText(c.text);
    // A value outside the permitted range, so a successful update that failed to store its result
    // would show.
    dlg.value = -7;
    EXPECT_EQ(dlg.UpdateData(TRUE), c.ok ? TRUE : FALSE) << c.text;
    if (c.ok) {
      EXPECT_EQ(dlg.value, c.value) << c.text;
    }
  }
  EXPECT_EQ(capture.Count(), 4u);
  EXPECT_TRUE(capture.Contains("between 1 and 100"));
}

TEST_F(UiTest, SliderBarKeepsNegativePositionsAndPostsMoves) {
  CWnd* bar = item(kBar);
  // Positions can be negative, so they are packed into the message parameter with SliderBarParam
  // and unpacked with SliderBarPos. With the range -15 to 15, -7 comes back unchanged and -40 is
  // clamped to -15.
  bar->SendMessage(SLBM_SETRANGE, SliderBarParam(-15), 15);
  bar->SendMessage(SLBM_SETPOS, SliderBarParam(-7), 3);
  EXPECT_EQ(SliderBarPos(static_cast<std::uintptr_t>(bar->SendMessage(SLBM_GETPOS))), -7);
  bar->SendMessage(SLBM_SETPOS, SliderBarParam(-40), 3);
  EXPECT_EQ(SliderBarPos(static_cast<std::uintptr_t>(bar->SendMessage(SLBM_GETPOS))), -15);
  ASSERT_TRUE(UserScrolled(bar, SB_THUMBPOSITION, -12));
  EXPECT_TRUE(dlg.seen.empty()) << "the move is posted, not sent";
  // Exactly one message was waiting, so the SLBM_SETPOS calls above posted none; only the user's
  // move did.
  EXPECT_EQ(DispatchPostedMessages(), 1);
  ASSERT_EQ(dlg.seen.size(), 1u);
  EXPECT_EQ(dlg.seen[0].message, SLBM_POSCHANGED);
  EXPECT_EQ(dlg.seen[0].id, kBar);
  EXPECT_EQ(dlg.seen[0].pos, -12);
}

TEST_F(UiTest, KitClassesExistOnlyWhileTheModuleIsStarted) {
  // The template contains a slider bar, a class of the kit, so the dialog can't be created while
  // the module is ended. Starting it again also restores the state that later tests need.
  ZarnUIModuleEnd();
  RecordingDialog other;
  EXPECT_FALSE(other.Create(kTemplate, nullptr));
  EXPECT_TRUE(ZarnUIModuleStart());
  EXPECT_TRUE(other.Create(kTemplate, nullptr));
  EXPECT_FALSE(ZarnUIModuleStart()) << "already registered";
}

TEST_F(UiTest, SliderWindowOverAPlaceholderClampsAndNotifies) {
  CSliderWnd slider;
  ASSERT_TRUE(slider.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 100, 20}, &dlg, 77));
  // The range is 0 to 1 unless set otherwise, so 1.7 is clamped to 1.0, and a change from code
  // doesn't notify the parent.
  slider.SetPos(1.7);
  EXPECT_EQ(slider.GetPos(), 1.0);
  EXPECT_TRUE(dlg.seen.empty());
  slider.SetStep(0.25);
  // The dragged position snaps to a multiple of the step: 0.3 lies nearest to 0.25.
  UserScrolled(&slider, SB_THUMBTRACK, 0.3);
  EXPECT_DOUBLE_EQ(slider.GetPos(), 0.25);
  ASSERT_EQ(dlg.seen.size(), 1u);
  EXPECT_EQ(dlg.seen[0].id, 77);
  EXPECT_EQ(dlg.seen[0].code, 0u);
}

TEST_F(UiTest, BitmapCheckBoxTakesOverTheTemplatesControl) {
  CBitmapCheckBox box(25001, 25002);
  // Checked before the takeover, to show that the new object inherits the state as well as the
  // caption.
  static_cast<CButton*>(item(kCheck))->SetCheck(BST_CHECKED);
  ASSERT_TRUE(box.RealSubclassWindow(item(kCheck)));
  // From here the dialog's lookup returns the local object in place of the one the template made.
  EXPECT_EQ(item(kCheck), &box);
  EXPECT_EQ(box.GetCheck(), BST_CHECKED);
  EXPECT_EQ(box.GetWindowText(), CString("Check"));
  EXPECT_EQ(box.State().bitmaps, (std::vector<UINT>{25001, 25002}));
  UserClicked(&box);
  EXPECT_EQ(dlg.IsDlgButtonChecked(kCheck), 0u);
  box.DestroyWindow();
  EXPECT_EQ(item(kCheck), nullptr);
}

TEST_F(UiTest, SubclassedBuddyStaysTheSpinsBuddy) {
  CEdit edit;
  ASSERT_TRUE(edit.SubclassDlgItem(kEdit, &dlg));
  auto* spin = static_cast<CSpinButtonCtrl*>(item(kSpin));
  // The spin must follow the replacement; a link to the former object would leave its steps out of
  // the new edit.
  EXPECT_EQ(spin->GetBuddy(), &edit);
  spin->SetRange32(0, 9);
  UserSpun(spin, false);
  EXPECT_EQ(edit.GetWindowText(), CString("1"));
}

TEST(UiProgress, CancelReachesTheRun) {
  CGradientProcessingDialog progress;
  ASSERT_TRUE(progress.Create());
  EXPECT_EQ(progress.SetPercentage(40, 1), 0);
  EXPECT_EQ(progress.GetDlgItem(1001)->GetWindowText(), CString("40 %"));
  ASSERT_TRUE(UserClicked(progress.GetDlgItem(IDCANCEL)));
  // Cancel doesn't interrupt anything by itself. The running job learns of it from the nonzero
  // result of its next SetPercentage call, so it has to check each one.
  EXPECT_NE(progress.SetPercentage(50, 1), 0);
}

class CountingObserver : public CUiObserver {
 public:
  int changes = 0, posted = 0, timers = 0;
  void OnChanged(CWnd*, WndChange) override { ++changes; }
  void OnPosted(CWnd*) override { ++posted; }
  void OnTimerSet(CWnd*, UINT_PTR, UINT) override { ++timers; }
};

TEST_F(UiTest, ObserverSeesChangesPostsAndTimers) {
  CountingObserver obs;
  CUiObserver* old = SetUiObserver(&obs);
  static_cast<CComboBox*>(item(kCombo))->SetCurSel(0);
  item(kEdit)->EnableWindow(FALSE);
  dlg.PostMessage(WM_USER);
  dlg.SetTimer(5, 10);
  // The observer is a local object, so the previous one must be back in place before this function
  // returns.
  SetUiObserver(old);
  // The selection and the disabling count as changes; the post and the timer are reported only
  // through their own callbacks.
  EXPECT_EQ(obs.changes, 2);
  EXPECT_EQ(obs.posted, 1);
  EXPECT_EQ(obs.timers, 1);
  // Delivers the WM_USER still queued while its target window exists.
  DispatchPostedMessages();
}

}  // namespace
