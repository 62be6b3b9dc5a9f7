"""The file browser's model (browser_e2e_live_qtest) against the real brevane over the browser
world, with user A's session: pages of the shared folder, a PC client's root with its safebox
entry, the deregistered PC-9 at the backup root, categories per device kind, the share root,
searches over real uploads and a refused session. The program asserts the signal order and rows; each
test runs the slots that need the same world state."""

import pytest

from browser_fixture import SHARE_FILES, browser_world, run_browser  # noqa: F401


def passed(result):
    assert result.returncode == 0, result.output
    return result.output


def test_shared_folder_pages_then_ends(browser_world, tmp_path):
    assert SHARE_FILES == 250  # the program expects one full page and one of 50
    passed(run_browser(browser_world, tmp_path, "sharedFolderPages"))


def test_pc_client_root_ends_with_its_safebox(browser_world, tmp_path):
    passed(run_browser(browser_world, tmp_path, "clientRootEndsWithItsSafebox"))


@pytest.mark.parametrize("slot", ["searchPicturesOfAPhone", "searchInTheShareFindsNothing",
                                  "searchWithEmptyTextSendsNothing"])
def test_searches(browser_world, tmp_path, slot):
    passed(run_browser(browser_world, tmp_path, slot))


def test_refused_session_clears_and_reports(browser_world, tmp_path):
    passed(run_browser(browser_world, tmp_path, "refusedSession"))


def test_deregistered_client_is_marked_at_the_backup_root(browser_world, tmp_path):
    passed(run_browser(browser_world, tmp_path, "deregisteredClientAtBackupRoot"))


def test_categories_follow_the_device_kind(browser_world, tmp_path):
    passed(run_browser(browser_world, tmp_path, "categoriesPerDeviceKind"))


def test_phones_root_holds_no_pc(browser_world, tmp_path):
    passed(run_browser(browser_world, tmp_path, "phonesRootHoldsNoPc"))


def test_share_root_holds_the_shared_file(browser_world, tmp_path):
    passed(run_browser(browser_world, tmp_path, "shareRootHoldsTheSharedFile"))
