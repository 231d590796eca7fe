// The real window in the application's own look (style, font, style sheet)
// on common screen widths: every toolbar text shows whole and no two
// controls overlap (the right group takes a second row where one row is too
// narrow), the chat footer shows its mode and model whole after a turn, and
// the Prompts dialog's buttons, names, tags and descriptions are not cut.
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>

#include "core/turn/agent_state.h"
#include "project_fixture.h"
#include "workbench_look.h"
#include "ui/dialogs/elided_label.h"
#include "ui/dialogs/prompt_dialog.h"
#include "ui/window/app_style.h"
#include "ui/window/paned_splitter.h"
#include "ui/window/requested_size_frame.h"
#include "ui/window/value_menu_button.h"

namespace zelo::test::window {
namespace {

using ui::window::ValueMenuButton;

const QString kLongModel = QStringLiteral("hf.co/unsloth/Qwen2.5-Coder-32B-Instruct-GGUF:Q4_K_M");

// The width a control needs to show its whole text: what the plain Qt
// widget of its kind asks for with the same caption, font and style.
int whole_text_width(const QWidget* widget) {
  if (auto* menu = qobject_cast<const ValueMenuButton*>(widget)) return menu->QToolButton::sizeHint().width();
  if (auto* button = qobject_cast<const QPushButton*>(widget)) return button->QPushButton::sizeHint().width();
  return widget->sizeHint().width();  // labels and check boxes
}

QString caption_of(const QWidget* widget) {
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  return QString();
}

QRect rect_in(const QWidget* widget, const QWidget* ancestor) {
  return {widget->mapTo(ancestor, QPoint(0, 0)), widget->size()};
}

// The window in the look the entry point gives the application; the
// application's look is restored for the tests after these.
class ScreenFitTest : public ProjectWindowTest {
 protected:
  ScreenFitTest() { ui::window::apply_appearance(*qApp, config::AppearanceMode::dark); }

  // The window shown at `width` by `height` with the dividers where a first
  // start puts them (the chat column at its minimum on these screens).
  void show_at(ui::window::MainWindow& w, int width, int height) {
    w.showNormal();
    w.resize(width, height);
    w.centralWidget()->layout()->activate();
    w._apply_default_divider_positions();
    settle();
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QApplication::sendPostedEvents();
      QApplication::processEvents();
    }
  }

  WorkbenchLook look_;
};

struct ToolbarCase {
  const char* why;
  int width;
  QString model;
  int rows;
};

TEST_F(ScreenFitTest, ToolbarShowsEveryTextWholeWithoutOverlapOnCommonWidths) {
  const std::vector<ToolbarCase> cases = {
      {"a 1366 laptop screen: one row, every control at least its text", 1366, QStringLiteral("Auto Model"), 1},
      {"1280 wide: still one row, the buttons closer to their texts", 1280, QStringLiteral("Auto Model"), 1},
      {"1000 wide: the right group on a second row", 1000, QStringLiteral("Auto Model"), 2},
      {"a long model name is shortened in the menu, all else whole", 1366, kLongModel, 1},
  };
  auto& w = ready_window();
  // The widest texts the limit menus show.
  w.ctx_len_menu->set_value(QStringLiteral("Context Length: 256k"));
  w.max_tokens_menu->set_value(QStringLiteral("Max tokens: 256k"));
  for (const ToolbarCase& c : cases) {
    SCOPED_TRACE(c.why);
    w.model_menu->set_value(c.model);
    show_at(w, c.width, 768);
    ASSERT_EQ(w.toolbar->width(), c.width);
    EXPECT_EQ(w.toolbar->height(), 40 * c.rows);

    std::vector<QWidget*> controls;
    for (QWidget* child : w.toolbar->findChildren<QWidget*>()) {
      const bool control = qobject_cast<QAbstractButton*>(child) || qobject_cast<QLabel*>(child) ||
                           qobject_cast<QAbstractSlider*>(child);
      if (control && child->isVisibleTo(w.toolbar)) controls.push_back(child);
    }
    ASSERT_EQ(controls.size(), 11u) << "Add Models, three menus, Auto-Apply, Temp, slider, four buttons";
    const QRect bar = w.toolbar->rect();
    for (size_t i = 0; i < controls.size(); ++i) {
      QWidget* control = controls[i];
      SCOPED_TRACE(control->objectName().toStdString());
      const QRect box = rect_in(control, w.toolbar);
      EXPECT_TRUE(bar.contains(box)) << "outside the toolbar";
      for (size_t j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(box.intersects(rect_in(controls[j], w.toolbar))) << "overlaps " << controls[j]->objectName().toStdString();
      if (caption_of(control).isEmpty()) continue;
      if (control == w.model_menu && c.model == kLongModel) continue;
      EXPECT_GE(control->width(), whole_text_width(control)) << "cut: " << caption_of(control).toStdString();
    }
    if (c.model == kLongModel) {
      const QString shown = w.model_menu->shown_text();
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      EXPECT_TRUE(shown.startsWith(QStringLiteral("hf.co")) && shown.endsWith(QStringLiteral("Q4_K_M")))
          << shown.toStdString();
      EXPECT_EQ(w.model_menu->property("tooltip_text").toString(), kLongModel);
    } else {
      EXPECT_EQ(w.model_menu->shown_text(), c.model);
      EXPECT_EQ(w.model_menu->property("tooltip_text").toString(), QStringLiteral("Select model"));
    }
    // On two rows the left group keeps the first one.
    EXPECT_EQ(rect_in(w.chat_history_btn, w.toolbar).top() >= 40, c.rows == 2);
    EXPECT_LT(rect_in(w.add_models_btn, w.toolbar).bottom(), 40);
  }
}

TEST_F(ScreenFitTest, ChatFooterShowsModeAndModelWholeAfterATurn) {
  auto& w = ready_window();
  w.services().agent_state().set_last_detected_intent({{"primary_intent", "analyze_explain"}});
  w._refresh_chat_input_footer();
  ASSERT_EQ(w.chat_mode_button->text(), QStringLiteral("Auto Mode (Analyze)"));
  ASSERT_EQ(w.chat_model_label->text(), QStringLiteral("(qwen3.5:2b)"));
  auto* model = qobject_cast<ui::dialogs::ElidedLabel*>(w.chat_model_label);
  ASSERT_NE(model, nullptr);

  for (const int width : {1000, 1280, 1366}) {
    SCOPED_TRACE(width);
    show_at(w, width, 720);
    ASSERT_EQ(w.chat_frame->width(), 250) << "the chat column opens at its minimum on these screens";
    const QRect mode = rect_in(w.chat_mode_button, w.chat_input_footer);
    const QRect label = rect_in(w.chat_model_label, w.chat_input_footer);
    EXPECT_GE(mode.width(), w.chat_mode_button->sizeHint().width());
    EXPECT_EQ(model->shown_text(), model->text());
    EXPECT_GE(label.width(), w.chat_model_label->sizeHint().width());
    EXPECT_FALSE(mode.intersects(label));
    // Too narrow for both on one line: the model goes under the mode.
    EXPECT_GT(label.top(), mode.bottom());
    EXPECT_EQ(label.left(), mode.left());
    EXPECT_TRUE(w.chat_input_footer->rect().contains(label));
  }

  // A wider chat column (at 1366) keeps both on one line.
  const int sash = w.main_paned->sash_positions_now().at(1);
  ASSERT_TRUE(w.main_paned->place_clamped_sash(1, sash - 250));
  settle();
  ASSERT_EQ(w.chat_frame->width(), 500);
  const QRect mode = rect_in(w.chat_mode_button, w.chat_input_footer);
  const QRect label = rect_in(w.chat_model_label, w.chat_input_footer);
  EXPECT_EQ(label.top(), mode.top());
  EXPECT_EQ(label.left(), mode.right() + 1 + 8);
  EXPECT_EQ(model->shown_text(), model->text());

  // A name longer than the footer is shortened, the whole name its caption.
  ASSERT_TRUE(w.main_paned->place_clamped_sash(1, sash));
  w.chat_model_label->setText(QStringLiteral("(%1)").arg(kLongModel));
  settle();
  w.chat_model_label->grab();  // paints as the screen would
  EXPECT_TRUE(model->shown_text().contains(QChar(0x2026))) << model->shown_text().toStdString();
  EXPECT_TRUE(w.chat_input_footer->rect().contains(rect_in(w.chat_model_label, w.chat_input_footer)));
  EXPECT_EQ(model->property("tooltip_text").toString(), QStringLiteral("(%1)").arg(kLongModel));
  EXPECT_GE(w.chat_mode_button->width(), w.chat_mode_button->sizeHint().width());
}

TEST_F(ScreenFitTest, PromptsDialogButtonsNamesTagsAndDescriptionsAreNotCut) {
  auto& w = ready_window();
  show_at(w, 1366, 768);
  w.prompts_btn->click();
  auto shown = open_dialogs<ui::dialogs::PromptDialog>();
  ASSERT_EQ(shown.size(), 1u);
  ui::dialogs::PromptDialog* dialog = shown.front();
  settle();

  for (QPushButton* button : {dialog->reset_button, dialog->cancel_button, dialog->save_button}) {
    SCOPED_TRACE(button->text().toStdString());
    EXPECT_GE(button->width(), button->sizeHint().width());
  }
  EXPECT_EQ(dialog->reset_button->text(), QStringLiteral("Reset to all default"));

  const QWidget* viewport = dialog->list_area->viewport();
  const QList<QLabel*> labels = dialog->list_area->widget()->findChildren<QLabel*>();
  ASSERT_GE(labels.size(), 24) << "a name, a tag and a description for each of the eight prompts";
  int tags = 0;
  for (const QLabel* label : labels) {
    SCOPED_TRACE(label->text().toStdString());
    const QRect box = rect_in(label, viewport);
    EXPECT_LE(box.right(), viewport->width() - 1) << "runs past the list";
    if (label->objectName() == QLatin1String("prompt_category_tag")) {
      ++tags;
      EXPECT_GE(label->width(), label->sizeHint().width());
    } else {
      // Wrapped names and descriptions get the height their lines need.
      ASSERT_TRUE(label->wordWrap());
      EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    }
  }
  EXPECT_EQ(tags, 8);
  dialog->close();
}

}  // namespace
}  // namespace zelo::test::window
