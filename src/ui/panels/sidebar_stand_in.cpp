/*
 * Lays out a plain explorer pane: a header label above a centred notice that no project is open,
 * with no tree or actions.
 */
#include "ui/panels/sidebar_stand_in.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zelo::ui::panels {

SidebarStandIn::SidebarStandIn(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("sidebar"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* header = new QLabel(QStringLiteral("EXPLORER"), this);
  header->setObjectName(QStringLiteral("panel_header"));
  auto* empty = new QLabel(QStringLiteral("No project opened"), this);
  empty->setObjectName(QStringLiteral("explorer_empty"));
  empty->setAlignment(Qt::AlignCenter);
  layout->addWidget(header);
  // The stretch gives the notice the spare height, so the header stays at the top.
  layout->addWidget(empty, 1);
}

}  // namespace zelo::ui::panels
