// The real window with the tooltip manager: it starts the manager with its
// layout and stops it on close, and the captions of its controls come from
// their `tooltip_text` alone (no native tool tip beside them).
#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>

#include "support/qt_text.h"
#include "ui/panels/sidebar.h"
#include "ui/window/temperature_slider.h"
#include "ui/window/tooltip_manager.h"
#include "ui/window/value_menu_button.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

class WindowTooltipsTest : public WindowTest {
 protected:
  WindowTooltipsTest() { options.tooltips = manager; }

  // Hovers `w` for the delay; the caption shown then, if any.
  std::optional<QString> hover(QWidget* w) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &enter);
    advance_to(now_ms + 400);
    std::optional<QString> shown;
    if (manager->caption() && manager->captioned_widget() == w) shown = manager->caption()->text();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
    return shown;
  }

  std::shared_ptr<ui::window::TooltipManager> manager = std::make_shared<ui::window::TooltipManager>(scheduler);
};

TEST_F(WindowTooltipsTest, ControlsShowTheirTooltipTextAndNoNativeTip) {
  auto& w = make_window();
  advance_to(800);
  ASSERT_TRUE(manager->running());
  const struct {
    QWidget* widget;
    std::optional<QString> caption;
    const char* why;
  } cases[] = {
      {w.sidebar->new_file_btn, QStringLiteral("New File"), "the explorer's own caption"},
      {w.sidebar->refresh_btn, QStringLiteral("Refresh"), "a button by its text"},
      {w.auto_apply_cb, QStringLiteral("Toggle auto-apply"), "a check box with tooltip_text"},
      {w.temperature_slider, std::nullopt, "a slider never, even with tooltip_text"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.widget, nullptr) << c.why;
    EXPECT_EQ(text(c.widget->toolTip()), "") << c.why;
    const std::optional<QString> shown = hover(c.widget);
    EXPECT_EQ(text(shown.value_or("<none>")), text(c.caption.value_or("<none>"))) << c.why;
  }
  // The model menu's caption follows its tooltip_text.
  w.model_menu->setProperty("tooltip_text", QStringLiteral("Model: llama"));
  EXPECT_EQ(text(hover(w.model_menu).value_or("<none>")), "Model: llama");
}

TEST_F(WindowTooltipsTest, ClosingTheWindowStopsTheManager) {
  auto& w = make_window();
  advance_to(800);
  w.quit_app();
  EXPECT_FALSE(manager->running());
  EXPECT_EQ(manager->caption(), nullptr);
}

}  // namespace
}  // namespace zelo::test::window
