// The window's DPI slots; the job is DpiFollower's.
#include "desktop/shell/dpi_follower.h"
#include "desktop/shell/main_widget.h"

// OnLogicalDotsPerInchChanged takes the dots per inch while dpiScale() gives a factor: the
// geometry test turns 192 into a doubled window size.
void MainWidget::OnLogicalDotsPerInchChanged(double dpi) { m_dpi->change(dpi); }

void MainWidget::DpiChangeRefreshUi() {
  entered("MainWidget::DpiChangeRefreshUi");
  m_dpi->refreshOverlays();
}

void MainWidget::MouseReleaseSlot() { m_dpi->checkScreen(); }

double MainWidget::dpiScale() const { return m_dpi->scale(); }
