// The window's navigation slots; the job is BrowserNavigation's. What the bars and the views
// read of the place stays here.
#include "desktop/shell/browser_navigation.h"
#include "desktop/shell/main_widget.h"

// Passes the window's navigation calls to one object, m_navigation, and answers the getters from
// it each time, so the window holds no second copy of the place. Signals from the bars and views
// thus end in the same object that the getters read. A few members at the end go straight to a
// widget. Only the two getters that read the path bar allow for its absence; the others need their
// target to exist before the first call.
QString MainWidget::currentDeviceUuid() const {
  return m_pathWidget ? m_pathWidget->currentDeviceUuid() : QString();
}

QString MainWidget::selectedClientKind() const {
  return m_pathWidget ? m_pathWidget->selectedClientUuids() : QString();
}

QString MainWidget::currentArea() const { return m_navigation->workPath(); }
QString MainWidget::currentPath() const { return m_navigation->showPath(); }
WorkStation MainWidget::currentWorkStation() const { return m_navigation->workStation(); }
// The enum crosses this interface as its number: the share area, entered with "pc", reads as 5.
int MainWidget::currentFileType() const { return code(m_navigation->fileType()); }
void MainWidget::setCurrentFileType(int type) { m_navigation->setFileType(fileTypeOf(type)); }
NavigationHistory* MainWidget::history() { return m_navigation->history(); }

bool MainWidget::visibleListLoading() const { return m_navigation->visibleListLoading(); }

void MainWidget::showListPage() { m_navigation->showListPage(); }

// An area name leads to a path change, so "pc" opens "share/", while a category such as "doc"
// changes only the file type and leaves the area at "backup/".
void MainWidget::handleFileTypeChanged(QString type) { m_navigation->changeFileType(type); }

void MainWidget::handlePathChanged(QString workpath, QString showworkpath, WorkStation workstation,
                                   PathChangedReason reason) {
  m_navigation->changePath(workpath, showworkpath, workstation, reason);
}

// For a search, path carries the words typed, such as "abc"; the current area and the back stack
// stay as they were.
void MainWidget::OnSearchChangedSlot(QString path, QString showpath, WorkStation work,
                                     PathChangedReason reason) {
  m_navigation->search(path, showpath, work, reason);
}

// The type is a small number, not a digit character: 1 shows page 0 of the browser stack, 2 and 3
// show page 2.
void MainWidget::OnViewChangedSlot(char type) { m_navigation->changeView(type); }

void MainWidget::onShowIcon() { m_navigation->onShowIcon(); }

void MainWidget::onShowList() { m_navigation->onShowList(); }

void MainWidget::showModeChange() { m_navigation->toggleViewMode(); }

void MainWidget::onSortByName() { m_navigation->onSortByName(); }
void MainWidget::onSortByTime() { m_navigation->onSortByTime(); }
void MainWidget::onSortBySize() { m_navigation->onSortBySize(); }
// Unlike the other sort keys, duration applies to the running program but is not written to the
// stored settings.
void MainWidget::OnSortByDurationSlot() { m_navigation->OnSortByDurationSlot(); }
void MainWidget::onSortUp() { m_navigation->onSortUp(); }
void MainWidget::onSortDown() { m_navigation->onSortDown(); }

void MainWidget::onRefresh() { m_navigation->refresh(); }

void MainWidget::onGetFileNull(int type) { m_navigation->showEmptyState(type); }

void MainWidget::OnFileBrowerCurrentChangedSlot(int index) { m_navigation->pageChanged(index); }

void MainWidget::OnMenuAddShareFileSlot() { m_navigation->addShareFile(); }

void MainWidget::OnMenuAddShareDirSlot() { m_navigation->addShareDir(); }

// With no earlier place, nothing opens.
void MainWidget::undo() { m_navigation->undo(); }

void MainWidget::redo() { m_navigation->redo(); }

void MainWidget::restorePathButton() { m_navigation->restorePathButton(); }

void MainWidget::setClipboardFiles(const VarnekPC::FileInfoList& files, bool cut) {
  m_navigation->setClipboardFiles(files, cut);
}

void MainWidget::setHeaderSortEnabled(bool enabled) { m_treeView->setHeaderSortEnabled(enabled); }

void MainWidget::toggleSettingsPanel() { m_setWidget->toggleVisible(); }

QPoint MainWidget::appDownButtonPos() const { return m_titleWidget->appDownButtonPos(); }
QRect MainWidget::pcBackupEntryRect() const { return m_leftWidget->pcBackupEntryRect(); }
QRect MainWidget::mobileBackupEntryRect() const { return m_leftWidget->mobileBackupEntryRect(); }
QRect MainWidget::safeboxEntryRect() const { return m_leftWidget->safeboxEntryRect(); }
QRect MainWidget::shareEntryRect() const { return m_leftWidget->shareEntryRect(); }
