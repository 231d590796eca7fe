#pragma once
// The list view of the Problems tab: shows "No problems." while the list is
// empty, copies the selected rows on Ctrl+C, and follows the pointer so the
// rows' "Send" buttons show their hover colour. UI thread.
#include <QListView>

namespace zelo::ui::panels {

class ProblemsView final : public QListView {
  Q_OBJECT
 public:
  explicit ProblemsView(QWidget* parent = nullptr);
  // The selected rows' text, in list order; empty without a selection.
  QString selected_text() const;
  // Puts selected_text() on the clipboard (nothing without a selection).
  void copy_selection() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace zelo::ui::panels
