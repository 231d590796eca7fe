#pragma once
// The list view of the Problems tab: shows its placeholder ("No problems.",
// "Checking…" while a check runs, or what else the owner says) while the
// list is empty, copies the selected rows on Ctrl+C, and follows the
// pointer so the rows' "Send" buttons show their hover colour. UI thread.
#include <QListView>

namespace zelo::ui::panels {

class ProblemsView final : public QListView {
  Q_OBJECT
 public:
  static constexpr const char* kNoProblems = "No problems.";
  static constexpr const char* kChecking = "Checking…";
  static constexpr const char* kClearedUntilNextCheck = "Problems cleared. They show again after the next check.";

  explicit ProblemsView(QWidget* parent = nullptr);
  // The text shown while the list is empty.
  void set_placeholder(const QString& text);
  const QString& placeholder() const { return placeholder_; }
  // The selected rows' text, in list order; empty without a selection.
  QString selected_text() const;
  // Puts selected_text() on the clipboard (nothing without a selection).
  void copy_selection() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString placeholder_ = QString::fromLatin1(kNoProblems);
};

}  // namespace zelo::ui::panels
