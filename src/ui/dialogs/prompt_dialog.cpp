/*
 * Lays out a prompt list beside an editor and writes edits straight into the dialog's own
 * PromptManager. Search text and category choice both end in display_prompts, which rebuilds the
 * rows; a click on a row goes through ClickFilter to select_prompt, which fills the editor from
 * the record. The active flag shows in two check boxes, one in the row and one in the editor, and
 * the toggle handlers carry it from one to the other. Editor changes find their record through
 * selected_id_, and filling_editor_ tells text set by code from text typed by the user.
 */
#include "ui/dialogs/prompt_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "ui/dialogs/dialog_port.h"

namespace zelo::ui::dialogs {

namespace {

// Runs `on_click` for a left click on any widget it watches (a row and the
// labels inside it).
class ClickFilter : public QObject {
 public:
  // The filter is a child of `parent`, so it goes away with the row it serves and needs no other
  // owner.
  ClickFilter(QObject* parent, std::function<void()> on_click) : QObject(parent), on_click_(std::move(on_click)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt passes a mouse event that a label does not accept on to its parent widget, which is
    // watched as well. One click can therefore run on_click_ more than once, so the callback must
    // be harmless when repeated, as selecting the same id is.
    if (event->type() == QEvent::MouseButtonRelease) on_click_();
    // The base class returns false, so the watched widget still gets the event.
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_click_;
};

// A button at least `width` wide, wider when its caption needs it.
QPushButton* button(const QString& text, int width, const QString& fill, const QString& hover, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 4px;"
                                  " padding: 6px; } QPushButton:hover { background: %2; }")
                       .arg(fill, hover));
  // Measured after the style sheet is set, so the 6px padding counts in the hint. With `width`
  // 120, a hint of 150 gives a minimum of 150 and a hint of 90 gives 120.
  b->setMinimumWidth(std::max(width, b->sizeHint().width()));
  return b;
}

QLabel* plain_label(const QString& text, QWidget* parent) {
  // Prompt names and descriptions come from a file the user may share: never
  // rich text.
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Changes a copy of the widget's font, so the family stays the same; the widget looks different
// only once the caller passes the result to setFont.
QFont sized(QWidget* w, int points, bool bold) {
  QFont f = w->font();
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

}  // namespace

// The base window is made first, so content_frame exists when the body starts. The manager is
// copied here, and from then on the widgets and handlers work on the copy.
PromptDialog::PromptDialog(QWidget* parent, const config::PromptManager& prompts, DialogPort& dialogs,
                           SaveCallback on_save_callback)
    : ThemedToplevel(parent, QStringLiteral("Prompt Management"), 900, 700),
      prompt_manager_(std::make_unique<config::PromptManager>(prompts)),
      dialogs_(dialogs),
      on_save_callback_(std::move(on_save_callback)) {
  auto* grid = new QGridLayout(content_frame);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(1, 1);

  // Search bar.
  auto* search_bar = new QHBoxLayout;
  search_bar->setContentsMargins(10, 5, 10, 5);
  search_entry = new QLineEdit(content_frame);
  search_entry->setObjectName(QStringLiteral("search_entry"));
  search_entry->setPlaceholderText(QStringLiteral("Search prompts..."));
  // textChanged also fires when code changes the text, which is why reset_all_to_defaults blocks
  // this signal while it clears the field.
  connect(search_entry, &QLineEdit::textChanged, this, [this] { on_search(); });
  search_bar->addWidget(search_entry, 1);
  category_menu = new QComboBox(content_frame);
  category_menu->setObjectName(QStringLiteral("category_menu"));
  fill_categories();
  // `activated` fires for the user's choice and not for setCurrentIndex, so fill_categories can
  // refill the menu without filtering the list.
  connect(category_menu, QOverload<int>::of(&QComboBox::activated), this,
          [this](int index) { on_category_filter(category_menu->itemText(index)); });
  search_bar->addWidget(category_menu);
  grid->addLayout(search_bar, 0, 0);

  // List (weight 1) and editor (weight 2).
  auto* main_area = new QHBoxLayout;
  auto* list_column = new QVBoxLayout;
  auto* list_heading = new QLabel(QStringLiteral("Available Prompts"), content_frame);
  list_heading->setFont(sized(list_heading, 14, true));
  list_column->addWidget(list_heading);
  list_area = new QScrollArea(content_frame);
  list_area->setObjectName(QStringLiteral("prompt_list"));
  list_area->setWidgetResizable(true);
  list_area->setFrameShape(QFrame::NoFrame);
  list_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_area->setStyleSheet(QStringLiteral("QScrollArea { background: #212121; }"
                                          " QScrollBar:vertical { width: 16px; }"));
  rows_frame_ = new QWidget(list_area);
  rows_frame_->setStyleSheet(QStringLiteral("background: #212121;"));
  rows_layout_ = new QVBoxLayout(rows_frame_);
  rows_layout_->setContentsMargins(0, 0, 0, 0);
  rows_layout_->setSpacing(0);
  // This stretch stays the layout's last item and keeps a short list at the top. display_prompts
  // relies on it: it removes items until one is left and inserts the rows before it.
  rows_layout_->addStretch(1);
  list_area->setWidget(rows_frame_);
  list_column->addWidget(list_area, 1);
  main_area->addLayout(list_column, 1);

  auto* editor_column = new QVBoxLayout;
  editor_title = new QLabel(QStringLiteral("Select a prompt to edit"), content_frame);
  editor_title->setTextFormat(Qt::PlainText);
  editor_title->setFont(sized(editor_title, 14, true));
  editor_column->addWidget(editor_title);
  auto* info = new QGridLayout;
  info->addWidget(new QLabel(QStringLiteral("Name:"), content_frame), 0, 0);
  name_label = plain_label(QString(), content_frame);
  name_label->setFont(sized(name_label, name_label->font().pointSize(), true));
  info->addWidget(name_label, 0, 1);
  active_check = new QCheckBox(QStringLiteral("Active"), content_frame);
  active_check->setObjectName(QStringLiteral("active_check"));
  // `clicked` is not emitted by setChecked, so select_prompt and toggle_prompt_active can set this
  // box without starting toggle_active.
  connect(active_check, &QCheckBox::clicked, this, [this] { toggle_active(); });
  info->addWidget(active_check, 0, 2, Qt::AlignRight);
  info->addWidget(new QLabel(QStringLiteral("Category:"), content_frame), 1, 0);
  category_label = plain_label(QString(), content_frame);
  category_label->setStyleSheet(QStringLiteral("color: grey;"));
  info->addWidget(category_label, 1, 1);
  info->setColumnStretch(1, 1);
  editor_column->addLayout(info);
  content_text = new QPlainTextEdit(content_frame);
  content_text->setObjectName(QStringLiteral("content_text"));
  content_text->setFont(QFont(QStringLiteral("Consolas"), 11));
  // Nothing can be typed until select_prompt has a record to store it in.
  content_text->setReadOnly(true);
  connect(content_text, &QPlainTextEdit::textChanged, this, [this] { on_content_change(); });
  editor_column->addWidget(content_text, 1);
  main_area->addLayout(editor_column, 2);
  grid->addLayout(main_area, 1, 0);

  // Buttons.
  auto* buttons = new QHBoxLayout;
  reset_button = button(QStringLiteral("Reset to all default"), 120, QStringLiteral("#666666"),
                        QStringLiteral("#555555"), content_frame);
  connect(reset_button, &QPushButton::clicked, this, [this] { reset_all_to_defaults(); });
  cancel_button = button(QStringLiteral("Cancel"), 80, QStringLiteral("#666666"), QStringLiteral("#555555"),
                         content_frame);
  connect(cancel_button, &QPushButton::clicked, this, [this] { close(); });
  save_button = button(QStringLiteral("Save"), 80, QStringLiteral("#10a37f"), QStringLiteral("#0e8a6b"),
                       content_frame);
  connect(save_button, &QPushButton::clicked, this, [this] { save_and_close(); });
  buttons->addWidget(reset_button);
  buttons->addWidget(cancel_button);
  buttons->addStretch(1);
  buttons->addWidget(save_button);
  grid->addLayout(buttons, 2, 0);

  // QDialog already closes on Escape (reject); nothing is written then.
  load_prompts();
  show_modal(parent);
}

// Null when nothing is selected or the id is no longer in the manager; callers check for it and do
// nothing then.
config::PromptConfig* PromptDialog::selected() {
  return selected_id_.isEmpty() ? nullptr : prompt_manager_->get_prompt(selected_id_);
}

// An id whose prompt is gone gives the same empty result as no selection.
std::optional<QString> PromptDialog::selected_prompt_id() const {
  if (selected_id_.isEmpty() || !prompt_manager_->get_prompt(selected_id_)) return std::nullopt;
  return selected_id_;
}

// The first entry must be kAllCategories, the text on_category_filter compares with. The list
// itself is not touched, so a caller that changes the records has to reload the rows too.
void PromptDialog::fill_categories() {
  category_menu->clear();
  category_menu->addItem(kAllCategories);
  category_menu->addItems(prompt_manager_->categories);
  category_menu->setCurrentIndex(0);
}

QStringList PromptDialog::shown_prompt_names() const {
  QStringList names;
  for (int i = 0; i < rows_layout_->count(); ++i) {
    // The closing stretch has no widget and is skipped. The name comes from the property build_row
    // puts on the row, not from a label.
    if (QWidget* row = rows_layout_->itemAt(i)->widget()) names << row->property("prompt_name").toString();
  }
  return names;
}

void PromptDialog::load_prompts() { display_prompts(); }

// Replaces all rows. The old ones are deleted on the spot, so this must not be called from a
// signal or click handler of a row: that would delete the sender while it is still running. The
// row handlers, select_prompt and toggle_prompt_active, keep to this.
void PromptDialog::display_prompts(std::optional<config::PromptRefs> prompts) {
  // Rows go at once (not later), so no row of an earlier list stays visible
  // or is counted next to the new ones.
  while (rows_layout_->count() > 1) {
    // takeAt hands the item over but leaves its widget alive, so both are deleted here. With three
    // rows and the stretch the count is 4, and three rounds leave the stretch alone.
    QLayoutItem* item = rows_layout_->takeAt(0);
    delete item->widget();
    delete item;
  }
  // The check boxes went with their rows, so these pointers must go before anything looks one up.
  prompt_checkboxes.clear();
  if (!prompts) {
    prompts.emplace();
    for (auto& [id, prompt] : prompt_manager_->get_all_prompts()) prompts->emplace_back(id, &prompt);
  }
  int position = 0;
  // Each row goes in at the next index from 0, which keeps the given order and leaves the stretch
  // last. The record pointers are used during this call only; a row keeps the id instead.
  for (const auto& [id, prompt] : *prompts) rows_layout_->insertWidget(position++, build_row(id, *prompt));
}

// Builds one row as a child of rows_frame_. Its handlers capture the id by value and look the
// record up when they run, so a row never holds a pointer to a record that a reset may replace.
QWidget* PromptDialog::build_row(const QString& id, const config::PromptConfig& prompt) {
  auto* row = new QFrame(rows_frame_);
  row->setProperty("prompt_name", prompt.name);
  row->setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(5, 2, 5, 2);
  auto* box = new QCheckBox(row);
  box->setChecked(prompt.is_active);
  connect(box, &QCheckBox::clicked, this, [this, id](bool flag) { toggle_prompt_active(id, flag); });
  prompt_checkboxes[prompt.name] = box;
  layout->addWidget(box, 0, Qt::AlignTop);

  auto* text = new QWidget(row);
  auto* text_layout = new QVBoxLayout(text);
  text_layout->setContentsMargins(0, 0, 0, 0);
  auto* title_line = new QHBoxLayout;
  // A name too long for the list's width breaks onto a second line; the
  // category tag stays whole at its right.
  auto* name = plain_label(prompt.name, text);
  name->setFont(sized(name, 12, true));
  name->setWordWrap(true);
  auto* category = plain_label(QStringLiteral("[%1]").arg(prompt.category), text);
  category->setObjectName(QStringLiteral("prompt_category_tag"));
  category->setFont(sized(category, 9, false));
  category->setStyleSheet(QStringLiteral("color: #4ec9b0;"));
  category->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  // Centred on the name's first line.
  const int line_gap = QFontMetrics(name->font()).height() - QFontMetrics(category->font()).height();
  // Half the difference in height becomes the top margin: heights of 20 and 14 give a gap of 6 and
  // a margin of 3. A tag font taller than the name's would give a negative gap, which becomes 0.
  category->setContentsMargins(0, std::max(0, line_gap / 2), 0, 0);
  title_line->addWidget(name);
  title_line->addWidget(category, 0, Qt::AlignTop);
  title_line->addStretch(1);
  text_layout->addLayout(title_line);
  auto* description = plain_label(prompt.description, text);
  description->setFont(sized(description, 10, false));
  description->setStyleSheet(QStringLiteral("color: grey;"));
  description->setWordWrap(true);
  text_layout->addWidget(description);
  layout->addWidget(text, 1);

  // The check box is not watched, so ticking it changes the flag without moving the editor to this
  // prompt.
  auto* filter = new ClickFilter(row, [this, id] { select_prompt(id); });
  for (QWidget* w : {static_cast<QWidget*>(row), text, static_cast<QWidget*>(name),
                     static_cast<QWidget*>(category), static_cast<QWidget*>(description)})
    w->installEventFilter(filter);
  return row;
}

// Shows a record in the editor. An unknown id returns before anything changes, so the earlier
// selection stays.
void PromptDialog::select_prompt(const QString& id) {
  const config::PromptConfig* prompt = prompt_manager_->get_prompt(id);
  if (!prompt) return;
  selected_id_ = id;
  editor_title->setText(QStringLiteral("Editing: %1").arg(prompt->name));
  name_label->setText(prompt->name);
  category_label->setText(prompt->category);
  active_check->setChecked(prompt->is_active);
  // setPlainText fires textChanged, and on_content_change would store the trimmed text in the
  // newly selected record. Without the flag, just clicking an editable prompt whose content is
  // "Hi\n" would turn it into "Hi", a change the user never made.
  filling_editor_ = true;
  content_text->setReadOnly(false);
  content_text->setPlainText(prompt->content);
  content_text->setReadOnly(!prompt->is_editable);
  filling_editor_ = false;
}

void PromptDialog::on_content_change() {
  if (filling_editor_) return;
  config::PromptConfig* prompt = selected();
  if (!prompt || !prompt->is_editable) return;
  // The record is updated on every change, but without spaces and line breaks at either end. The
  // editor keeps what was typed, so "Hello " stays on screen while "Hello" is stored.
  prompt->content = content_text->toPlainText().trimmed();
}

void PromptDialog::toggle_active() {
  config::PromptConfig* prompt = selected();
  if (!prompt) return;
  prompt->is_active = active_check->isChecked();
  // The prompt's row may be filtered out of the list, in which case there is no box to update; the
  // next build_row reads the flag from the record.
  if (auto it = prompt_checkboxes.find(prompt->name); it != prompt_checkboxes.end())
    it->second->setChecked(prompt->is_active);
}

void PromptDialog::toggle_prompt_active(const QString& id, bool flag) {
  config::PromptConfig* prompt = prompt_manager_->get_prompt(id);
  if (!prompt) return;
  prompt->is_active = flag;
  // The editor's box belongs to the selected prompt, so a tick in another row must leave it alone.
  if (id == selected_id_) active_check->setChecked(flag);
}

// Runs on every change of the search text. A query of spaces alone counts as empty and brings back
// the full list; the category menu's choice plays no part here.
void PromptDialog::on_search() {
  const QString query = search_entry->text().trimmed();
  if (query.isEmpty()) {
    load_prompts();
    return;
  }
  display_prompts(prompt_manager_->search_prompts(query));
}

void PromptDialog::on_category_filter(const QString& category) {
  if (category == kAllCategories) {
    load_prompts();
    return;
  }
  // Replaces whatever a search had listed; of the two, the one used last decides the rows.
  display_prompts(prompt_manager_->get_prompts_by_category(category));
}

void PromptDialog::reset_all_to_defaults() {
  const QString question = QStringLiteral(
      "This will reset all prompt settings to defaults.\n\nThis action cannot be undone.\n\n"
      "Do you want to continue?");
  if (!dialogs_.ask_yes_no(this, QStringLiteral("Reset Prompts"), question)) return;
  // A kept overrides file is reported by the save below.
  prompt_manager_->clear_saved_config(/*remove_legacy=*/true);
  try {
    // Reloads the built-ins into the same manager. If that throws, a new manager is made from the
    // old one's paths and platform; the old one is destroyed only after the new one exists, so
    // reading its members for the arguments is valid.
    prompt_manager_->reset_to_defaults();
  } catch (const std::exception&) {
    prompt_manager_ = std::make_unique<config::PromptManager>(prompt_manager_->config_file, false,
                                                              prompt_manager_->legacy_config_file,
                                                              prompt_manager_->platform());
  }
  // Nothing differs from the built-ins now, so this only makes sure no
  // overrides file is left.
  const auto cleared = prompt_manager_->save_config();
  // From here selected() is null, so nothing done to the editor below can reach a record.
  selected_id_.clear();
  {
    // Clearing the field would otherwise run on_search and build the list an extra time before
    // load_prompts below.
    const QSignalBlocker quiet(search_entry);
    search_entry->clear();
  }
  fill_categories();
  editor_title->setText(QStringLiteral("Select a prompt to edit"));
  name_label->clear();
  category_label->clear();
  active_check->setChecked(false);
  filling_editor_ = true;
  content_text->clear();
  content_text->setReadOnly(true);
  filling_editor_ = false;
  load_prompts();
  if (!cleared) {
    // The old overrides are still on disk: a reload would read them back.
    dialogs_.message_box(this, BoxIcon::Critical, QStringLiteral("Reset Failed"),
                         QStringLiteral("The saved prompts could not be removed: %1").arg(cleared.error()));
    return;
  }
  // The overrides are gone from disk: the engine drops them now, not at the
  // next save or start.
  if (on_save_callback_) on_save_callback_();
}

// Changes only the dialog's copy; disk is untouched until a save. A prompt without a built-in
// record is left as it is.
void PromptDialog::reset_selected_prompt() {
  config::PromptConfig* prompt = selected();
  if (!prompt) return;
  const std::optional<config::PromptConfig> builtin = prompt_manager_->get_default_prompt(selected_id_);
  if (!builtin) return;
  prompt->content = builtin->content;
  prompt->is_active = builtin->is_active;
  if (auto it = prompt_checkboxes.find(prompt->name); it != prompt_checkboxes.end())
    it->second->setChecked(prompt->is_active);
  // Refills the editor from the restored record. If it kept the old text, the next keystroke would
  // write that text back over the built-in content.
  select_prompt(selected_id_);
}

// The order matters: write the file, run the callback, then close. A failed write returns before
// the other two.
void PromptDialog::save_and_close() {
  if (const auto saved = prompt_manager_->save_config(); !saved) {
    // Reloading now would read the old file back over the edits: keep them
    // and the dialog, and say why.
    dialogs_.message_box(this, BoxIcon::Critical, QStringLiteral("Save Failed"),
                         QStringLiteral("The prompts could not be saved: %1").arg(saved.error()));
    return;
  }
  if (on_save_callback_) on_save_callback_();
  close();
}

}  // namespace zelo::ui::dialogs
