#pragma once
// The explorer pane of the left column until the explorer lands: its header
// and the "No project opened" row.
#include <QFrame>

#include "ui/panels/panel_seams.h"

class QLabel;

namespace zelo::ui::panels {

class SidebarStandIn final : public QFrame, public ExplorerView {
  Q_OBJECT
 public:
  explicit SidebarStandIn(QWidget* parent = nullptr);
  void refresh() override { ++refresh_calls_; }
  int refresh_calls() const { return refresh_calls_; }

 private:
  int refresh_calls_ = 0;
};

}  // namespace zelo::ui::panels
