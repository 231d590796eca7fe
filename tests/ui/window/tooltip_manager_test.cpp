// Hover captions: which caption a widget gets, where it goes, and the
// manager's filter on the offscreen platform with a fake scheduler (the
// 400 ms delay passes when the test says so).
#include "ui/window/tooltip_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QToolButton>
#include <QToolTip>
#include <functional>
#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/qt_text.h"
#include "ui/window/tooltip_captions.h"

namespace zelo::test {
namespace {

using ui::window::CaptionTarget;
using ui::window::TooltipManager;
using std::chrono::milliseconds;

// U+FE0F is invisible in source text, so it is spelled by its code point and appended where a case
// needs it.
const QString kSelector = QString(QChar(0xFE0F));

// Real widgets of each kind, asked for their caption.
TEST(TooltipCaptions, CaptionOfEachKindOfWidget) {
  const auto button = [](const QString& text) { return new QPushButton(text); };
  // Sets the dynamic property that the captions read, not Qt's own toolTip, and returns the widget
  // so that a case can stay one expression.
  const auto with_tip = [](QWidget* w, const char* tip) {
    w->setProperty("tooltip_text", QString::fromUtf8(tip));
    return w;
  };
  const struct {
    // A factory rather than a widget, so each widget is made only when its case runs and the loop
    // can own and delete it.
    std::function<QWidget*()> make;
    std::optional<QString> caption;
    const char* why;
  } cases[] = {
      {[&] { return button("Settings"); }, "Settings", "a mapped word"},
      {[&] { return button(QString::fromUtf8("🔄") + kSelector); }, "Refresh", "the presentation selector is dropped"},
      {[&] { return button(QString::fromUtf8("▶ Run app")); }, "Start", "the first symbol the text holds"},
      {[&] { return button("Zoom +"); }, "New chat", "a plus sign that matched nothing earlier"},
      {[&] { return button("+ Add Models..."); }, "Add models", "the whole text first, lower-cased"},
      {[&] { return button("X"); }, "Close", "lower-cased lookup"},
      {[&] { return button("  Deploy  "); }, "Deploy", "an unknown word on a button: the word, trimmed"},
      {[&] { return new QLabel("Deploy"); }, std::nullopt, "an unknown word on a label: none"},
      {[&] { return new QLabel("Save"); }, "Save", "a mapped word on a label"},
      {[&] { return new QLabel(QString::fromUtf8("▶ Run")); }, std::nullopt, "labels take the map's exact keys only"},
      {[&] { return button("..."); }, "Action", "punctuation only"},
      {[&] { return button("   "); }, "Action", "blank"},
      {[&] { return new QToolButton; }, "Action", "no text"},
      {[&] { return new QCheckBox("Auto-Apply"); }, "Toggle auto-apply", "a check box with a mapped text"},
      {[&] { return new QCheckBox("Wrap"); }, std::nullopt, "a check box with an unmapped text"},
      {[&] { return with_tip(new QLabel("Deploy"), "  Ship it  "); }, "Ship it", "tooltip_text, trimmed, first"},
      {[&] { return with_tip(button("Save"), "Save the file"); }, "Save the file", "tooltip_text over the map"},
      {[&] { return with_tip(button("Deploy"), "   "); }, "Deploy", "a blank tooltip_text counts as none"},
      {[&] { return with_tip(new QSlider, "Temperature"); }, std::nullopt, "a slider never"},
      {[&] { return with_tip(new QRadioButton("Run"), "Pick"); }, std::nullopt, "nor a radio button"},
      {[&] {
         auto* combo = new QComboBox;
         combo->addItems({"Run", "Other"});
         return combo;
       },
       "Run", "an option menu by its current text"},
      {[&] { return with_tip(new QComboBox, "Select model"); }, "Select model", "an option menu's tooltip_text"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<QWidget> widget(c.make());
    const std::optional<QString> caption = TooltipManager::caption_of(*widget);
    EXPECT_EQ(text(caption.value_or("<none>")), text(c.caption.value_or("<none>"))) << c.why;
  }
}

TEST(TooltipCaptions, TheMapKeepsItsOrderForSymbols) {
  // "▶" comes before "+": a text holding both is captioned by the first.
  EXPECT_EQ(text(*ui::window::choose_caption(CaptionTarget::kButton, {}, QString::fromUtf8("+ ▶"))), "Start");
  // The exact count makes any entry added to or dropped from the map show up here; update it
  // together with the map.
  EXPECT_EQ(ui::window::caption_map().size(), 31u);
  // Lookup drops the selector from a widget's text, so a key that still held one could not match.
  for (const auto& [key, caption] : ui::window::caption_map())
    EXPECT_FALSE(key.contains(QChar(0xFE0F))) << text(key);
}

TEST(TooltipCaptions, PlacementAboveBelowAndInsideTheScreen) {
  const QRect screen(0, 0, 1920, 1080);
  const QSize caption(80, 24);
  // The first case in numbers: x is 500 + 100/2 - 80/2 = 510 and y is 500 - 24 - 8 = 468. With the
  // widget at y 20, above would be -12, so the caption goes to 20 + 30 + 8 = 58. On the 60 px high
  // screen, below would start at 48 and end at 72, so it is pulled up to 60 - 24 = 36. When the
  // caption is wider than the screen, the left edge wins over the right.
  const struct {
    QRect widget;
    QRect screen;
    QPoint at;
    const char* why;
  } cases[] = {
      {{500, 500, 100, 30}, screen, {510, 468}, "centred, 8 px above"},
      {{500, 0, 100, 30}, screen, {510, 38}, "no room above: 8 px below"},
      {{500, 20, 100, 30}, screen, {510, 58}, "less room than the caption and margin above"},
      {{1880, 500, 40, 30}, screen, {1840, 468}, "right edge: moved left"},
      {{0, 500, 20, 30}, screen, {0, 468}, "left edge: moved right"},
      {{300, 300, 0, 20}, screen, {260, 268}, "width 0: anchored at the left edge"},
      {{10, 0, 50, 40}, {0, 0, 800, 60}, {0, 36}, "below does not fit either: kept on the screen"},
      {{1920, 0, 100, 30}, {1920, 0, 1280, 1024}, {1930, 38}, "a second screen: its own top"},
      {{3180, 500, 20, 30}, {1920, 0, 1280, 1024}, {3120, 468}, "a second screen: its own right edge"},
      {{100, 100, 10, 10}, {0, 0, 60, 600}, {0, 68}, "a caption wider than the screen starts at its left"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::window::place_caption(caption, c.widget, c.screen), c.at) << c.why;
}

// Runs a real manager over a small shown window. Hovering is simulated by sending events, and time
// moves only through wait(), so a test can stop one millisecond before the delay ends.
class TooltipManagerTest : public ::testing::Test {
 protected:
  TooltipManagerTest() {
    auto* row = new QHBoxLayout(&host);
    first = new QPushButton(QStringLiteral("Settings"), &host);
    second = new QPushButton(QStringLiteral("Deploy"), &host);
    slider = new QSlider(Qt::Horizontal, &host);
    slider->setProperty("tooltip_text", QStringLiteral("Temperature"));
    for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(second), static_cast<QWidget*>(slider)})
      row->addWidget(w);
    // Away from the screen's top left corner, so that a caption has room above the buttons.
    host.move(300, 300);
    host.show();
    manager.start();
  }
  // Members are destroyed only after this body, and host goes before manager; stopping here ends
  // the captions before the widgets are torn down.
  ~TooltipManagerTest() override { manager.stop(); }

  // sendEvent delivers synchronously, so the manager has handled the hover when this returns. The
  // real cursor plays no part.
  static void enter(QWidget* w) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &event);
  }
  static void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
  }
  void wait(int ms) { scheduler->advance(milliseconds(ms)); }

  // The captions on the screen, by text.
  static QStringList captions() {
    // Looks through the application's windows instead of asking the manager, so a stale second
    // caption would show up as an extra entry.
    QStringList shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("tooltip_caption") && w->isVisible())
        shown << static_cast<QLabel*>(w)->text();
    return shown;
  }

  // Declaration order matters: the scheduler is built from the clock, and the manager from the
  // scheduler.
  FakeClock clock;
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(clock);
  TooltipManager manager{scheduler};
  QWidget host;
  // Owned by host as their Qt parent. A test may delete one early, since a deleted child removes
  // itself from its parent.
  QPushButton* first = nullptr;
  QPushButton* second = nullptr;
  QSlider* slider = nullptr;
};

TEST_F(TooltipManagerTest, ShowsOneCaptionAfterTheDelayAndNoNativeTip) {
  first->setToolTip(QStringLiteral("native"));
  enter(first);
  // One millisecond short of the 400 ms delay; the next wait(1) reaches it exactly.
  wait(399);
  EXPECT_EQ(texts(captions()), texts(QStringList()));
  wait(1);
  EXPECT_EQ(texts(captions()), texts({"Settings"}));
  ASSERT_EQ(manager.captioned_widget(), first);

  // Centred above the button, in the caption's colours.
  QLabel* caption = manager.caption();
  const QRect button(first->mapToGlobal(QPoint(0, 0)), first->size());
  // Placement is recomputed from the caption's actual size, because its width depends on the font.
  EXPECT_EQ(caption->pos(), ui::window::place_caption(caption->size(), button, first->screen()->geometry()));
  EXPECT_LT(caption->geometry().bottom(), button.top());
  EXPECT_TRUE(caption->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(caption->styleSheet().contains("#111827"));
  EXPECT_TRUE(caption->styleSheet().contains("#f9fafb"));

  // Qt asks for a native tip with this event. The button has a toolTip set above, so it would show
  // one if the event reached it.
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), first->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(first, &help);
  EXPECT_FALSE(QToolTip::isVisible()) << "the native tip is swallowed";

  leave(first);
  EXPECT_EQ(texts(captions()), texts(QStringList()));
}

TEST_F(TooltipManagerTest, LeavingHidingOrPressingBeforeTheDelayShowsNothing) {
  const std::vector<std::pair<const char*, std::function<void()>>> interruptions = {
      {"leave", [&] { leave(first); }},
      {"press", [&] {
         QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(first, &press);
       }},
      {"hide", [&] { first->hide(); }},
  };
  for (const auto& [why, interrupt] : interruptions) {
    // Each round needs a visible button, whatever the interruption before it did.
    first->show();
    enter(first);
    wait(200);
    interrupt();
    // With the 200 ms before, this goes well past the 400 ms delay, so a call that had survived
    // the interruption would have shown its caption by now.
    wait(1000);
    EXPECT_EQ(texts(captions()), texts(QStringList())) << why;
    EXPECT_EQ(scheduler->pending(), 0u) << why;
  }
}

TEST_F(TooltipManagerTest, ASecondWidgetsCaptionReplacesTheFirst) {
  enter(first);
  wait(400);
  // No leave is sent for the first button: entering the second has to be enough to replace its
  // caption.
  enter(second);
  wait(400);
  EXPECT_EQ(texts(captions()), texts({"Deploy"}));
  // Another widget hidden elsewhere leaves the caption alone.
  first->hide();
  EXPECT_EQ(texts(captions()), texts({"Deploy"}));
  second->hide();
  EXPECT_EQ(texts(captions()), texts(QStringList()));
}

TEST_F(TooltipManagerTest, ANewTooltipTextShowsAtTheNextHover) {
  enter(first);
  wait(400);
  // Changed while the old caption is up. The leave and enter below start a new hover, which must
  // read the property again and prefer it over the mapped "Settings".
  first->setProperty("tooltip_text", QStringLiteral("Open the settings"));
  leave(first);
  enter(first);
  wait(400);
  EXPECT_EQ(texts(captions()), texts({"Open the settings"}));
}

TEST_F(TooltipManagerTest, AWidgetDestroyedWhilePendingOrShownLeavesNoCaption) {
  enter(second);
  wait(100);
  // Deleted 100 ms into the delay; the wait below passes the moment its caption was due, which
  // must not touch the dead widget.
  delete second;
  wait(1000);
  EXPECT_EQ(texts(captions()), texts(QStringList()));

  enter(first);
  wait(400);
  ASSERT_EQ(texts(captions()), texts({"Settings"}));
  // The test sends no leave here, so the shown caption has to go with the widget itself.
  delete first;
  EXPECT_EQ(texts(captions()), texts(QStringList()));
}

TEST_F(TooltipManagerTest, ASliderWithATooltipTextGetsNothing) {
  // The slider carries a tooltip_text, so getting no caption is down to its kind and not to a
  // missing text.
  enter(slider);
  wait(1000);
  EXPECT_EQ(texts(captions()), texts(QStringList()));
  EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(TooltipManagerTest, ADialogMadeAfterTheStartIsCovered) {
  QDialog dialog;
  // Neither the dialog nor its button existed when the fixture called start(), and nothing
  // registers them with the manager.
  auto* apply = new QPushButton(QStringLiteral("Apply"), &dialog);
  dialog.show();
  enter(apply);
  wait(400);
  EXPECT_EQ(texts(captions()), texts({"Apply"}));
}

// A button at the top edge of the screen gets its caption below; one at the
// right edge has it moved left.
TEST_F(TooltipManagerTest, CaptionsStayOnTheScreen) {
  const QRect screen = host.screen()->geometry();
  QPushButton top(QStringLiteral("Settings"));
  // Without a frame the button's own geometry starts at the screen's edge; a title bar would push
  // it down and spoil the sums below.
  top.setWindowFlag(Qt::FramelessWindowHint);
  top.setGeometry(screen.x() + 200, screen.y(), 80, 24);
  top.show();
  enter(&top);
  wait(400);
  ASSERT_NE(manager.caption(), nullptr);
  EXPECT_EQ(manager.caption()->y(), screen.y() + 24 + 8);

  QPushButton right(QStringLiteral("Run"));
  right.setWindowFlag(Qt::FramelessWindowHint);
  // Only 10 px wide and flush with the right edge, so a centred caption wider than that would run
  // off the screen.
  right.setGeometry(screen.x() + screen.width() - 10, screen.y() + 300, 10, 24);
  right.show();
  enter(&right);
  wait(400);
  ASSERT_NE(manager.caption(), nullptr);
  // QRect::right() is x + width - 1, hence the -1 on the screen's side too.
  EXPECT_EQ(manager.caption()->geometry().right(), screen.x() + screen.width() - 1);
  EXPECT_EQ(texts(captions()), texts({"Run"}));
}

TEST_F(TooltipManagerTest, AfterStopNothingShows) {
  enter(first);
  wait(400);
  // Leaves one caption shown and another pending, so that stop() has both to deal with.
  enter(second);
  manager.stop();
  EXPECT_EQ(texts(captions()), texts(QStringList())) << "the shown caption goes";
  EXPECT_EQ(scheduler->pending(), 0u) << "the pending one is cancelled";
  enter(first);
  wait(1000);
  EXPECT_EQ(texts(captions()), texts(QStringList()));
  EXPECT_FALSE(manager.running());

  // stop() is not final: the same manager can be started again and captions the next hover as
  // before.
  manager.start();
  enter(first);
  wait(400);
  EXPECT_EQ(texts(captions()), texts({"Settings"})) << "started again";
}

}  // namespace
}  // namespace zelo::test
