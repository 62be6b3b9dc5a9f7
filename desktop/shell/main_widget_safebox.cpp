// Opening a safebox file: the job is SafeboxOpening's.
#include "desktop/shell/main_widget.h"
#include "desktop/shell/safebox_opening.h"

void MainWidget::OnOpenSafeBoxFile(QString path, QString filename) {
  m_safebox->open(path, filename);
}
