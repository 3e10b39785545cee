// Window state on a real window (Qt's offscreen platform, one 800 x 800 screen, frames
// 2 pixels wide), its element in the settings file, and the example settings file byte
// for byte.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include "QStringPrinter.h"
#include "uFormState.h"
#include "uSettings.h"
#include "uXMLDocument.h"

namespace {

// Drives a window-state object against a live QWidget, first alone and then inside the settings
// object that keeps it in XML. StateWith fills the four stored numbers, StateLoad pushes them onto
// the window, and running the event loop lets the platform add its frame before geometry is
// compared. SavedFrame goes the other way with a new state object, so its numbers come from the
// window and not from what a test put in. The state object holds the address of the fForm
// variable, which tests share and may redirect. The last group sends the same round trip through
// the example file and compares bytes.
QByteArray ReadFile(const QString& APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A main window as the program makes it: named fmMain, at least 450 by 230.
class WindowState : public testing::Test {
 protected:
  // The window is left hidden, so a test decides whether a state is applied before the platform
  // frame exists or after Show.
  void SetUp() override {
    fWindow = std::make_unique<QWidget>();
    fWindow->setObjectName("fmMain");
    fWindow->setMinimumSize(450, 230);
    fForm = fWindow.get();
  }

  // Showing a window only starts the work; the event loop has to run before frameGeometry differs
  // from geometry.
  void Show() {
    fWindow->show();
    QCoreApplication::processEvents();
  }

  // The outer frame as the state object sees it after a save.
  QRect SavedFrame() {
    // A new object starts with zeros, so a group that StateSave failed to write would show up as
    // 0.
    TKelvaroFormState state(&fForm);
    state.StateSave();
    return QRect(state.Left, state.Top, state.Width, state.Height);
  }

  // Takes top before left and height before width, while QRect takes x, y, width, height:
  // StateWith(140, 260, 320, 560) is QRect(260, 140, 560, 320). A further call destroys the
  // previous state object, so a reference kept from an earlier call must not be used again.
  TKelvaroFormState& StateWith(std::int32_t ATop, std::int32_t ALeft, std::int32_t AHeight, std::int32_t AWidth) {
    fState = std::make_unique<TKelvaroFormState>(&fForm);
    fState->Top = ATop;
    fState->Left = ALeft;
    fState->Height = AHeight;
    fState->Width = AWidth;
    return *fState;
  }

  // Owns the window. The state object is declared later and so destroyed first, while the window
  // and the pointer variable still exist.
  std::unique_ptr<QWidget> fWindow;
  QWidget* fForm = nullptr;  // the variable that holds the window
  std::unique_ptr<TKelvaroFormState> fState;
};

}  // namespace

TEST_F(WindowState, CreatedWithItsDefaultsAndEveryGroup) {
  TKelvaroFormState state(&fForm);
  EXPECT_EQ(state.DefaultHeight, 300);
  EXPECT_EQ(state.DefaultLeft, 0);
  EXPECT_EQ(state.DefaultTop, 0);
  EXPECT_EQ(state.DefaultWidth, 400);
  // The stored numbers start at zero; the default numbers are separate fields that come into play
  // when an element is read without the attribute.
  EXPECT_EQ(state.Top + state.Left + state.Height + state.Width, 0);
  EXPECT_FALSE(state.Open);
  EXPECT_FALSE(state.Maximised);
  EXPECT_EQ(state.FormStateProps, TFormStateProps::All());
}

TEST_F(WindowState, WritesItsElementNamedAfterTheWindowInTheFixedAttributeOrder) {
  TKelvaroFormState& state = StateWith(-5, 7, 320, 560);
  state.Open = true;
  TXMLDocument document;
  TXMLNode& windows = document.AddDocumentElement("Windows");
  state.XMLWrite(windows);
  const TXMLNode* element = windows.FindChild("fmMain");
  ASSERT_NE(element, nullptr);
  // Vectors compare in order, so moving an attribute fails as surely as a wrong value. True is
  // written as -1 and false as 0.
  const std::vector<TXMLAttribute> expected = {{"Top", "-5"}, {"Left", "7"}, {"Height", "320"},
                                               {"Width", "560"}, {"Open", "-1"}, {"Maximised", "0"}};
  EXPECT_EQ(element->Attributes(), expected);

  // Leaving out position and Open drops their three attributes; the remaining ones keep their
  // relative order.
  state.FormStateProps = {fppSize, fppMaximised};
  TXMLNode& other = document.AddDocumentElement("Windows");
  state.XMLWrite(other);
  const std::vector<TXMLAttribute> sizeOnly = {{"Height", "320"}, {"Width", "560"}, {"Maximised", "0"}};
  EXPECT_EQ(other.FindChild("fmMain")->Attributes(), sizeOnly);
}

TEST_F(WindowState, FollowsTheVariableNotTheWindowItWasCreatedWith) {
  TKelvaroFormState state(&fForm);
  QWidget other;
  other.setObjectName("fmOther");
  fForm = &other;
  TXMLDocument document;
  // The element name is taken from the window the variable points to at the time of writing, so it
  // is fmOther although the object was created while fmMain was there.
  state.XMLWrite(document.AddDocumentElement("Windows"));
  EXPECT_NE(document.DocumentElement()->FindChild("fmOther"), nullptr);
  fForm = nullptr;  // no window: nothing to name the element after
  state.XMLWrite(*document.DocumentElement());
  // Still the one child from the write before: with a null window XMLWrite adds nothing.
  EXPECT_EQ(document.DocumentElement()->ChildCount(), 1);
  EXPECT_NO_THROW(state.StateSave());
  EXPECT_NO_THROW(state.StateLoad());
}

// One row: the XML to read and the fields expected afterwards. Name becomes part of the test name,
// so it may hold letters and digits only.
struct TReadCase {
  const char* Name;
  const char* Windows;
  std::int32_t Top, Left, Height, Width;
  bool Open, Maximised;
};

class WindowElement : public WindowState, public testing::WithParamInterface<TReadCase> {};

TEST_P(WindowElement, IsReadWithItsDefaults) {
  // The starting numbers differ from the defaults 0, 0, 300 and 400, so a kept field can be told
  // from one that was reset.
  TKelvaroFormState& state = StateWith(11, 22, 33, 44);
  const TXMLDocument document = TXMLDocument::Parse(GetParam().Windows);
  state.XMLRead(*document.DocumentElement());
  EXPECT_EQ(state.Top, GetParam().Top);
  EXPECT_EQ(state.Left, GetParam().Left);
  EXPECT_EQ(state.Height, GetParam().Height);
  EXPECT_EQ(state.Width, GetParam().Width);
  EXPECT_EQ(state.Open, GetParam().Open);
  EXPECT_EQ(state.Maximised, GetParam().Maximised);
}

// A missing element leaves the fields alone, but an element that is there resets an absent or
// unreadable attribute to its default. Names are case-sensitive, so FMMAIN is not fmMain. A
// leading blank is accepted (" 260" gives 260), a trailing one is not ("1 " gives 0). A dollar
// sign marks hexadecimal: $140 is 256 + 64 = 320. 99999999999 does not fit 32 bits, so Width falls
// back to 400. With two matching elements the first counts.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowElement,
    testing::Values(
        TReadCase{"NoElementKeepsEveryField", "<Windows><fmOther Top=\"1\"/><FMMAIN Top=\"1\"/></Windows>", 11, 22, 33, 44, false, false},
        TReadCase{"NoAttributesGiveTheDefaults", "<Windows><fmMain/></Windows>", 0, 0, 300, 400, false, false},
        TReadCase{"Values", "<Windows><fmMain Top=\"-100\" Left=\" 260\" Height=\"$140\" Width=\"560\" Open=\"-1\" Maximised=\"TRUE\"/></Windows>",
                  -100, 260, 320, 560, true, true},
        TReadCase{"Unreadable", "<Windows><fmMain Top=\"x\" Left=\"1 \" Height=\"\" Width=\"99999999999\" Open=\"yes\" Maximised=\"on\"/></Windows>",
                  0, 0, 300, 400, false, false},
        TReadCase{"MaximisedAsOne", "<Windows><fmMain Maximised=\"1\"/></Windows>", 0, 0, 300, 400, false, true},
        TReadCase{"FirstOfTwo", "<Windows><fmMain Top=\"1\"/><fmMain Top=\"2\"/></Windows>", 1, 0, 300, 400, false, false}),
    [](const testing::TestParamInfo<TReadCase>& info) { return std::string(info.param.Name); });

TEST_F(WindowState, ReadsOnlyTheSelectedGroups) {
  TKelvaroFormState& state = StateWith(11, 22, 33, 44);
  state.FormStateProps = {fppOpen};
  // The parsed document is a temporary that lives to the end of this statement, long enough for
  // XMLRead. The parent is called W here: the lookup depends on the child's name alone.
  state.XMLRead(*TXMLDocument::Parse("<W><fmMain Top=\"1\" Left=\"2\" Height=\"3\" Width=\"4\" Open=\"1\" Maximised=\"1\"/></W>")
                     .DocumentElement());
  EXPECT_EQ(QRect(state.Left, state.Top, state.Width, state.Height), QRect(22, 11, 44, 33));
  EXPECT_TRUE(state.Open);
  EXPECT_FALSE(state.Maximised);
}

TEST_F(WindowState, FirstStartOpensAtTheTopLeftAtTheWindowsMinimumSize) {
  // Zero height and width are raised to the window's minimum, and position 0, 0 is used as it
  // stands.
  StateWith(0, 0, 0, 0).StateLoad();
  Show();
  EXPECT_EQ(fWindow->frameGeometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(fWindow->size(), QSize(450, 230));
}

TEST_F(WindowState, OuterFrameIsRestoredAndSavedAgainUnchanged) {
  Show();
  const QMargins frame(2, 2, 2, 2);  // the offscreen platform's frame
  // Without a frame the inner and outer sizes would be equal and the checks below would prove
  // nothing.
  ASSERT_EQ(fWindow->frameGeometry(), fWindow->geometry().marginsAdded(frame)) << "the platform has no frame";
  StateWith(140, 260, 320, 560).StateLoad();
  QCoreApplication::processEvents();
  EXPECT_EQ(fWindow->frameGeometry(), QRect(260, 140, 560, 320));
  // The stored numbers are outer ones: 560 - 2 - 2 = 556 wide and 320 - 2 - 2 = 316 high inside
  // the frame.
  EXPECT_EQ(fWindow->size(), QSize(556, 316));
  EXPECT_EQ(SavedFrame(), QRect(260, 140, 560, 320));
}

// At start the state is applied before the window has a frame; once the frame is known the
// saved outer size must still hold, or the window grows by its frame at every start.
TEST_F(WindowState, StateAppliedBeforeTheFrameExistsKeepsTheOuterFrameOnceShown) {
  StateWith(140, 260, 320, 560).StateLoad();
  Show();
  QCoreApplication::processEvents();
  ASSERT_NE(fWindow->frameGeometry(), fWindow->geometry()) << "the platform has no frame";
  EXPECT_EQ(fWindow->frameGeometry(), QRect(260, 140, 560, 320));
  EXPECT_EQ(SavedFrame(), QRect(260, 140, 560, 320));
}

TEST_F(WindowState, SmallerStoredSizesComeOutAtTheMinimum) {
  // Only the width is too small: 400 becomes 450, while 300 is above the minimum height of 230 and
  // stays. The window is hidden and has no frame yet, so size() is the full stored size.
  StateWith(10, 20, 300, 400).StateLoad();
  EXPECT_EQ(fWindow->size(), QSize(450, 300));
}

TEST_F(WindowState, AFrameMeetingNoScreenMovesToTheOriginKeepingItsSize) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // QRect's bottom() and right() are the last pixel inside, 799 on this screen, so the frame
  // starts at 849 in both directions and meets no screen.
  StateWith(screen.bottom() + 50, screen.right() + 50, 320, 560).StateLoad();
  EXPECT_EQ(fWindow->frameGeometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(fWindow->size(), QSize(560, 320));
  // One pixel of overlap is enough to stay.
  StateWith(10, screen.right(), 320, 560).StateLoad();
  EXPECT_EQ(fWindow->frameGeometry().topLeft(), QPoint(screen.right(), 10));
  // The last row is -319 + 320 - 1 = 0 and the last column -559 + 560 - 1 = 0, so exactly the
  // screen's corner pixel is covered and the position stays.
  StateWith(-319, -559, 320, 560).StateLoad();
  EXPECT_EQ(fWindow->frameGeometry().topLeft(), QPoint(-559, -319));
  // Now the last row is -1, just above the screen. Both coordinates go to 0, including the left
  // one, which was fine by itself.
  StateWith(-320, 10, 320, 560).StateLoad();
  EXPECT_EQ(fWindow->frameGeometry().topLeft(), QPoint(0, 0));
}

TEST_F(WindowState, APartlyOffScreenWindowKeepsItsNegativePosition) {
  // The frame reaches from -100 to 459, so it still meets the screen and the negative left must
  // survive both loading and saving.
  StateWith(10, -100, 320, 560).StateLoad();
  EXPECT_EQ(fWindow->frameGeometry().topLeft(), QPoint(-100, 10));
  EXPECT_EQ(SavedFrame().topLeft(), QPoint(-100, 10));
}

TEST_F(WindowState, AMaximisedWindowSavesItsPositionAndMaximisedButKeepsTheNormalSize) {
  Show();
  StateWith(140, 260, 320, 560).StateLoad();
  fWindow->showMaximized();
  QCoreApplication::processEvents();
  ASSERT_TRUE(fWindow->isMaximized());
  TKelvaroFormState& state = *fState;
  state.StateSave();
  EXPECT_TRUE(state.Maximised);
  EXPECT_EQ(QPoint(state.Left, state.Top), fWindow->frameGeometry().topLeft());
  // The maximised size must not replace the normal one, or restoring the window in a later session
  // would have no smaller size to go back to.
  EXPECT_EQ(QSize(state.Width, state.Height), QSize(560, 320));
}

TEST_F(WindowState, MaximisedIsAppliedOnlyWhenSetAndNeverUndone) {
  TKelvaroFormState& state = StateWith(140, 260, 320, 560);
  state.Maximised = true;
  state.StateLoad();
  EXPECT_TRUE(fWindow->windowState() & Qt::WindowMaximized);
  state.Maximised = false;
  // A false Maximised leaves the window's flag as it is; StateLoad does not turn it into a
  // restore.
  state.StateLoad();
  EXPECT_TRUE(fWindow->windowState() & Qt::WindowMaximized);
  state.FormStateProps.Exclude(fppMaximised);
  // The flag is still set from the loads above and has to be cleared first, so that the last check
  // shows that an excluded group is ignored.
  fWindow->setWindowState(Qt::WindowNoState);
  state.Maximised = true;
  state.StateLoad();
  EXPECT_FALSE(fWindow->windowState() & Qt::WindowMaximized);
}

TEST_F(WindowState, AMinimisedWindowSavesItsRestoredGeometryAndNotMaximised) {
  Show();
  StateWith(140, 260, 320, 560).StateLoad();
  QCoreApplication::processEvents();
  fWindow->showMinimized();
  QCoreApplication::processEvents();
  ASSERT_TRUE(fWindow->isMinimized());
  TKelvaroFormState state(&fForm);
  // Starts as true so that the false below can only come from StateSave.
  state.Maximised = true;
  state.StateSave();
  EXPECT_FALSE(state.Maximised);
  EXPECT_EQ(QRect(state.Left, state.Top, state.Width, state.Height), QRect(260, 140, 560, 320));
}

TEST_F(WindowState, SavesOnlyTheSelectedGroups) {
  Show();
  StateWith(140, 260, 320, 560).StateLoad();
  TKelvaroFormState state(&fForm);
  state.FormStateProps = {fppSize};
  state.StateSave();
  // Left and Top keep the zeros of the new object because position was not selected.
  EXPECT_EQ(QRect(state.Left, state.Top, state.Width, state.Height), QRect(0, 0, 560, 320));
}

// --- the example settings file ---------------------------------------------------------

class ExampleFile : public WindowState {
 protected:
  void SetUp() override {
    // The base creates the window whose variable the settings object is later bound to, so it has
    // to run first.
    WindowState::SetUp();
    ASSERT_TRUE(fDir.isValid());
    fGolden = ReadFile(OSTAVEL_SETTINGS_GOLDEN);
    // ReadFile gives an empty array for a file it cannot open, so a wrong path stops here and not
    // as a puzzling mismatch later.
    ASSERT_FALSE(fGolden.isEmpty());
  }
  QTemporaryDir fDir;
  QByteArray fGolden;
  // Settings objects receive its address. They are locals of the tests, so they are gone before
  // this member is.
  TPingStatus fStatus = psStopped;
};

TEST_F(ExampleFile, IsWrittenByteForByte) {
  Show();
  StateWith(140, 260, 320, 560).StateLoad();
  QCoreApplication::processEvents();
  fStatus = psRunning;
  TSettings settings(&fStatus, &fForm);
  settings.FileName = fDir.filePath("Settings.xml");
  settings.SetScanInterval(5);
  for (const auto& [ip, name] : {std::pair{"192.168.10.1", "Gateway"}, std::pair{"192.168.10.42", "Label printer"}}) {
    auto item = std::make_unique<TPingItem>();
    item->IP = ip;
    item->SetName(name);
    settings.PingList.Add(std::move(item));
  }
  // Copies the window's geometry into the settings. Save writes the numbers it holds and does not
  // ask the window, so this has to come first.
  settings.MainFormPos.StateSave();
  settings.Save();
  EXPECT_EQ(ReadFile(settings.FileName).toStdString(), fGolden.toStdString());
}

TEST_F(ExampleFile, IsReadAndWrittenBackUnchanged) {
  TSettings settings(&fStatus, &fForm);
  settings.FileName = OSTAVEL_SETTINGS_GOLDEN;
  settings.Load();
  const TKelvaroFormState& pos = settings.MainFormPos;
  EXPECT_EQ(QRect(pos.Left, pos.Top, pos.Width, pos.Height), QRect(260, 140, 560, 320));
  EXPECT_FALSE(pos.Open);
  EXPECT_FALSE(pos.Maximised);
  EXPECT_EQ(settings.PingTimeout(), 300);
  EXPECT_EQ(settings.ScanInterval(), 5);
  // The status began as stopped; loading changed it through the pointer given to the constructor.
  EXPECT_EQ(fStatus, psRunning);
  ASSERT_EQ(settings.PingList.Count(), 2);
  EXPECT_EQ(settings.PingList.GetItem(1)->IP, "192.168.10.42");
  EXPECT_EQ(settings.PingList.GetItem(1)->Name(), "Label printer");
  // Redirected before saving, so that the example file itself is not overwritten. The window was
  // neither shown nor moved, which makes the saved numbers those that were loaded.
  settings.FileName = fDir.filePath("Settings.xml");
  settings.Save();
  EXPECT_EQ(ReadFile(settings.FileName), fGolden);
}

TEST_F(ExampleFile, OpenPassesThroughTheFileUnchanged) {
  QByteArray withOpen = fGolden;
  withOpen.replace("Open=\"0\"", "Open=\"-1\"");
  const QString path = fDir.filePath("Settings.xml");
  {
    // The inner block closes the file, and with that flushes it, before Load opens the same path.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(withOpen);
  }
  TSettings settings(&fStatus, &fForm);
  settings.FileName = path;
  settings.Load();
  Show();
  // Applying and saving the state replaces the geometry with equal numbers and must leave Open
  // alone; otherwise the -1 put in above would be lost.
  settings.MainFormPos.StateLoad();
  settings.MainFormPos.StateSave();
  settings.Save();
  EXPECT_EQ(ReadFile(path), withOpen);
}

int main(int argc, char** argv) {
  // Widgets need an application object, so it is created before a test can run, and it outlives
  // them all.
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
