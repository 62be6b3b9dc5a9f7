"""scripts/run as root, tried as another local user would: nothing of theirs (a Python user site,
a folder they own or can write, a link, a process whose command line looks like the run's cloud,
a process name with escape sequences) runs as root, is written through, is signalled or reaches
root's terminal. The root is the project's own var wherever the run starts, and a folder no run
made is refused as a root. These run as root with a second user the module makes and removes."""

import contextlib
import ctypes
import errno
import grp
import json
import os
import pwd
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from test_scripts_run import (BUILD_DIR, REPO, RUN, Run, desktop_running, free_port,
                              kill_all_under, listens, processes_under, program_under, run_env,
                              wait_for)
from test_scripts_run_refusals import (NO_SUCH_DISPLAY, assert_refused, held_port, needs_build,
                                       refused, run_as_nobody)
from test_scripts_run_signals import cloud_of


def processes_of(uid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.stat(f"/proc/{entry}").st_uid == uid:
                    found.append(int(entry))
            except OSError:
                pass
    return found


@contextlib.contextmanager
def local_user(prefix, *options):
    """A local user made for the test (useradd OPTIONS), with a home of their own under /tmp:
    their name, uid and home; removed after with their processes."""
    if os.geteuid() != 0:
        pytest.skip("needs root, to make a second user")
    if not shutil.which("useradd") or not shutil.which("userdel"):
        pytest.skip("needs useradd and userdel to make a second user")
    base = Path(tempfile.mkdtemp(prefix="run-other-", dir="/tmp"))
    base.chmod(0o755)
    name = f"{prefix}{os.getpid() % 100000}"
    home = base / name
    made = subprocess.run(["useradd", "-M", "-d", str(home), "-s", "/bin/sh", *options, name],
                          capture_output=True, text=True)
    if made.returncode != 0:
        shutil.rmtree(base)
        pytest.skip(f"useradd failed: {made.stderr.strip()}")
    try:
        uid = pwd.getpwnam(name).pw_uid
        home.mkdir(mode=0o755)
        os.chown(home, uid, pwd.getpwnam(name).pw_gid)
        yield name, uid, home
    finally:
        for pid in processes_of(uid) if "uid" in locals() else []:
            with_suppress_kill(pid)
        subprocess.run(["userdel", name], capture_output=True)
        shutil.rmtree(base, ignore_errors=True)


@pytest.fixture(scope="module")
def other_user():
    """A second local user with a home of their own under /tmp: their name, uid and home."""
    with local_user("brvrun") as made:
        yield made


def with_suppress_kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def as_user(uid, *cmd, **kwargs):
    return subprocess.Popen(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                             *cmd], **kwargs)


def theirs(path, uid):
    for p in [path, *path.rglob("*")]:
        os.lchown(p, uid, uid)


@pytest.fixture
def folder():
    """A folder of root's under /tmp (mode 0755, so the other user may reach what is theirs in
    it), removed after with all that ran under it."""
    made = Path(tempfile.mkdtemp(prefix="run-root-", dir="/tmp"))
    made.chmod(0o755)
    try:
        yield made
    finally:
        kill_all_under(made)
        shutil.rmtree(made, ignore_errors=True)


# ---- Another user's Python site ----

def planted_site(name, uid, home, marker):
    """A .pth in the user's Python user site and a sitecustomize on a PYTHONPATH of theirs, each
    appending the uid it ran as to marker: the environment a root run may be handed (sudo -E,
    or an older sudo keeping HOME)."""
    code = f"import os; open({str(marker)!r}, 'a').write(str(os.getuid()) + '\\n')"
    site = subprocess.run(["/usr/bin/python3", "-c", "import site; print(site.getusersitepackages())"],
                          env={"HOME": str(home), "PATH": os.environ["PATH"]}, text=True,
                          capture_output=True, check=True).stdout.strip()
    Path(site).mkdir(parents=True)
    (Path(site) / "planted.pth").write_text(code + "\n")
    lib = home / "pylib"
    lib.mkdir()
    (lib / "sitecustomize.py").write_text(code + "\n")
    marker.touch()
    theirs(home, uid)
    return {"HOME": str(home), "PYTHONPATH": str(lib), "PYTHONSTARTUP": str(lib / "sitecustomize.py")}


def test_a_run_as_root_loads_nothing_of_another_user_s_and_starts_nothing_as_them(
        other_user, folder, tmp_path):
    """Root's run re-executed itself as the root's owner inside root's session, and every
    Python piece loaded that user's site: their code ran in root's terminal. Now root refuses
    the user's root, printing the command the owner runs, and no Python piece of a run as root
    loads a user site or a PYTHON* variable, also on root's own root."""
    name, uid, home = other_user
    marker = home / "loaded"
    planted = planted_site(name, uid, home, marker)
    root = home / "var"
    root.mkdir()
    os.chown(root, uid, uid)
    env = dict(run_env(tmp_path), **planted)
    result = refused(["--root", str(root)], env)
    assert_refused(result, 1, f"belongs to {name}", f"{name} runs it as themselves instead",
                   f"{RUN} --root {root} --port 8080")
    assert not processes_of(uid), processes_of(uid)
    assert marker.read_text() == "" and not os.listdir(root)

    with held_port() as port:
        result = refused(["--root", str(folder / "own"), "--port", str(port)], env)
    assert_refused(result, 1, f"port {port} is in use")
    assert marker.read_text() == ""


def test_the_command_printed_for_another_user_s_root_works_as_they_run_it(other_user, folder,
                                                                         tmp_path):
    """The command root printed for the owner of a root failed as printed: run from root's
    project folder, it met root's build folder and advised `sudo chown -R <user>: .../build`,
    handing root's build folder to them. Now it names a build folder of theirs, and their run
    of it gets as far as building there."""
    if not shutil.which("setpriv"):
        pytest.skip("needs setpriv, to run as the second user")
    name, uid, home = other_user
    root = home / "printed"
    root.mkdir()
    os.chown(root, uid, pwd.getpwuid(uid).pw_gid)
    result = refused(["--root", str(root), "--port", str(free_port())], run_env(tmp_path))
    assert_refused(result, 1, f"{name} runs it as themselves instead")
    command = result[1].strip().rsplit("(only root may listen below port 1024): ", 1)[1]
    build = home / ".cache" / "brevane-build"
    out = tmp_path / "theirs.txt"
    with open(out, "wb") as sink:
        theirs_run = subprocess.Popen([*as_them(name), "sh", "-c", command],
                                      env={"HOME": str(home), "PATH": os.environ["PATH"]},
                                      stdout=sink, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        # A whole build of their own takes long: its configuration in their folder is enough.
        assert wait_for(lambda: (build / "CMakeCache.txt").exists()
                        or theirs_run.poll() is not None, 300), out.read_text()
        assert theirs_run.poll() is None, out.read_text()
        assert "chown" not in out.read_text()
        assert os.stat(BUILD_DIR).st_uid == 0
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(theirs_run.pid, signal.SIGKILL)
        theirs_run.wait()
        for pid in processes_of(uid):
            with_suppress_kill(pid)


# ---- Folders and links another user can change ----

def victim(folder):
    """A root-only file, as root's files are."""
    path = folder / "secret"
    path.write_text("root's own\n")
    path.chmod(0o600)
    return path


def shared_root(folder, uid, secret):
    # A 1777 folder (`sudo scripts/run --root /tmp/x` in a shared folder), where the user
    # planted links at the files a run writes.
    root = folder / "shared"
    root.mkdir()
    root.chmod(0o1777)
    (root / "cloud").mkdir()
    (root / "smbios").mkdir()
    for link in ("cloud/cloud.log", "smbios/table.bin.tmp", "run.lock"):
        (root / link).symlink_to(secret)
    theirs(root / "cloud", uid)
    theirs(root / "smbios", uid)
    os.lchown(root / "run.lock", uid, uid)
    return root, root, "can be written by every user"


def inside_their_folder(folder, uid, secret):
    # Not there yet: root would make it inside the user's folder, where they can swap it.
    mine = folder / "theirs"
    mine.mkdir()
    os.chown(mine, uid, uid)
    return mine / "var", mine, "belongs to"


def their_link_in_roots_root(folder, uid, secret):
    # Root's own root, but one entry in it is the user's (planted when it was writable).
    root = folder / "run"
    (root / "cloud").mkdir(parents=True)
    root.chmod(0o750)
    (root / "run.lock").touch()
    (root / "cloud" / "cloud.log").symlink_to(secret)
    os.lchown(root / "cloud" / "cloud.log", uid, uid)
    return root, root / "cloud" / "cloud.log", "belongs to"


def group_writable_above(folder, uid, secret):
    above = folder / "staff"
    above.mkdir()
    os.chown(above, 0, uid)
    above.chmod(0o775)
    return above / "run", above, "can be written by the group"


ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20


def acl(path, uid, default=False):
    """Gives uid rwx on path through an access list (or a default one), as `setfacl -m
    u:UID:rwx` (`-d`) does; skips where the file system keeps none."""
    entries = [(ACL_USER_OBJ, 7, -1), (ACL_USER, 7, uid), (ACL_GROUP_OBJ, 5, -1), (ACL_MASK, 7, -1),
               (ACL_OTHER, 5, -1)]
    data = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, who & 0xFFFFFFFF)
                                           for tag, perm, who in entries)
    name = "system.posix_acl_default" if default else "system.posix_acl_access"
    try:
        os.setxattr(path, name, data)
    except OSError as e:
        if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            pytest.skip(f"the file system of {path} keeps no access lists (ACLs)")
        raise


def acl_on_root(folder, uid, secret):
    # drwxrwxr-x+ of root's: the group bits are the list's mask, not a group's.
    root = folder / "run"
    root.mkdir(mode=0o755)
    acl(root, uid)
    return root, root, f"can be written by {pwd.getpwuid(uid).pw_name} (its access list, ACL)"


def acl_above(folder, uid, secret):
    above = folder / "shared"
    above.mkdir(mode=0o755)
    acl(above, uid)
    (above / "run").mkdir(mode=0o755)
    return above / "run", above, f"can be written by {pwd.getpwuid(uid).pw_name}"


def default_acl_on_clean_root(folder, uid, secret):
    # What the run makes in it (registry/, cloud/, smbios/) would get the user's write access.
    root = folder / "run"
    root.mkdir(mode=0o755)
    acl(root, uid, default=True)
    return root, root, "has a default access list (ACL)"


def their_link_on_the_typed_path(folder, uid, secret):
    # `ln -s /tmp/steered/var /tmp/brevane-link` by the user: root made and used their folder.
    link = folder / "brevane-link"
    link.symlink_to(folder / "steered" / "var")
    os.lchown(link, uid, uid)
    return link, f"the link {link},", "which belongs to"


def roots_link_in_their_folder(folder, uid, secret):
    mine = folder / "theirs"
    mine.mkdir()
    (mine / "link").symlink_to(folder / "steered")
    os.chown(mine, uid, uid)
    return mine / "link" / "var", f"the link {mine / 'link'}, and its folder {mine}", "belongs to"


WRITABLE = {"a folder every user can write": shared_root,
            "not there yet, inside their folder": inside_their_folder,
            "their link in root's root": their_link_in_roots_root,
            "a group-writable folder above": group_writable_above,
            "an access list on the root": acl_on_root,
            "an access list on a folder above": acl_above,
            "a default access list on a clean root": default_acl_on_clean_root,
            "their link on the typed path": their_link_on_the_typed_path,
            "root's link in their folder": roots_link_in_their_folder}


@pytest.mark.parametrize("case", WRITABLE)
def test_a_run_as_root_refuses_what_another_user_can_change(other_user, folder, tmp_path, case):
    """Root followed the user's links (truncating a root-only file, replacing another with the
    firmware table) and made its root inside their folder. Now it names the folder and who can
    change it, and writes nothing there."""
    name, uid, _ = other_user
    secret = victim(folder)
    root, named, why = WRITABLE[case](folder, uid, secret)
    before = sorted(str(p) for p in folder.rglob("*"))
    with held_port() as port:
        result = refused(["--root", str(root), "--port", str(port)], run_env(tmp_path))
    assert_refused(result, 1, f"{named} {why}")
    assert secret.read_text() == "root's own\n"
    assert sorted(str(p) for p in folder.rglob("*")) == before


# ---- A user's root that another user can change ----

def as_them(name):
    entry = pwd.getpwnam(name)
    return (shutil.which("setpriv"), f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}",
            "--clear-groups")


NOBODY = 65534


def squatted_root(folder, home, uid):
    # /tmp/x/pub, made by nobody (mode 0777): once the run found it empty, nobody swapped in
    # cloud/ and smbios/ holding links into the user's home.
    pub = folder / "pub"
    pub.mkdir()
    pub.chmod(0o777)
    os.chown(pub, NOBODY, NOBODY)
    return pub, f"{pub} belongs to nobody"


def open_root(folder, home, uid):
    pub = folder / "pub"
    pub.mkdir()
    pub.chmod(0o1777)
    return pub, f"{pub} can be written by every user"


def shared_group_above(folder, home, uid):
    above = folder / "team"
    above.mkdir()
    os.chown(above, 0, NOBODY)
    above.chmod(0o775)
    return above / "run", f"{above} can be written by the group {grp.getgrgid(NOBODY).gr_name}"


def acl_on_their_root(folder, home, uid):
    root = home / "shared-run"
    root.mkdir()
    os.chown(root, uid, pwd.getpwuid(uid).pw_gid)
    acl(root, NOBODY)
    return root, f"{root} can be written by nobody (its access list, ACL)"


def private_group(folder, home, uid):
    # A user-private group (umask 002): the group is the user alone.
    root = home / "own-run"
    root.mkdir()
    os.chown(root, uid, pwd.getpwuid(uid).pw_gid)
    root.chmod(0o775)
    return root, None


USER_ROOTS = {"another user's folder": squatted_root,
              "a folder every user can write": open_root,
              "a folder above that a group can write": shared_group_above,
              "an access list on their own root": acl_on_their_root,
              "their own root, writable by their private group": private_group}


@pytest.mark.parametrize("case", USER_ROOTS)
def test_a_user_s_run_refuses_a_root_another_user_can_change(other_user, folder, case):
    """A user's run checked only what was in the root: in nobody's empty 0777 folder it went
    on, and nobody's links then had the cloud's log written over the user's 0600 .profile."""
    if not shutil.which("setpriv"):
        pytest.skip("needs setpriv, to run as the second user")
    name, uid, home = other_user
    root, said = USER_ROOTS[case](folder, home, uid)
    before = sorted(str(p) for p in folder.rglob("*"))
    with held_port() as port:
        result = refused(["--root", str(root), "--port", str(port)], run_env(folder),
                         prefix=as_them(name))
    if said is None:
        assert_refused(result, 1, f"port {port} is in use")
        return
    assert_refused(result, 1, said, "give --root a folder only you can change")
    assert len(result[1].strip().splitlines()) == 1, result[1]
    assert sorted(str(p) for p in folder.rglob("*")) == before


# ---- What the run executes and builds from ----

def fake_build(folder):
    """A build folder of root's: the run refuses before it builds or starts anything in it."""
    build = folder / "build"
    build.mkdir()
    (build / "build.ninja").touch()
    return build


def their_folder(folder, uid):
    mine = folder / "theirs"
    mine.mkdir(exist_ok=True)
    os.chown(mine, uid, uid)
    return mine


def their_program(folder, uid):
    program = their_folder(folder, uid) / "brevane"
    program.write_text("#!/bin/sh\nid -u > /tmp/owned\n")
    program.chmod(0o755)
    os.chown(program, uid, uid)
    return program


def build_through_their_link(folder, uid):
    # ~E/blink -> root's clean build folder: checked by its target, then used by its name,
    # which E pointed at a build of their own.
    link = their_folder(folder, uid) / "blink"
    link.symlink_to(BUILD_DIR)
    os.lchown(link, uid, uid)
    return link, None, f"BREVANE_BUILD_DIR {link} goes through the link {link}, which belongs to"


def roots_link_to_their_program(folder, uid):
    build = fake_build(folder)
    (build / "brevane").symlink_to(their_program(folder, uid))
    return build, None, f"{build / 'brevane'} leads to {folder / 'theirs'}, which belongs to"


def roots_link_to_their_file_in_roots_folder(folder, uid):
    build, libs = fake_build(folder), folder / "libs"
    libs.mkdir()
    (libs / "libaes.so").touch()
    os.chown(libs / "libaes.so", uid, uid)
    (build / "libs").symlink_to(libs)
    return build, None, f"{libs / 'libaes.so'} belongs to"


def roots_link_through_their_link(folder, uid):
    build, hop = fake_build(folder), their_folder(folder, uid) / "hop"
    hop.symlink_to(BUILD_DIR / "brevane")
    os.lchown(hop, uid, uid)
    (build / "brevane").symlink_to(hop)
    return build, None, f"{build / 'brevane'} leads through the link {hop}, which belongs to"


def configured_from_their_source(folder, uid):
    # A build folder of root's whose cache names E's source: the build runs E's build steps.
    build, source = fake_build(folder), their_folder(folder, uid) / "src"
    source.mkdir()
    os.chown(source, uid, uid)
    (build / "CMakeCache.txt").write_text(f"CMAKE_HOME_DIRECTORY:INTERNAL={source}\n")
    return build, None, (f"{build / 'CMakeCache.txt'} names {source} (CMAKE_HOME_DIRECTORY), "
                         f"which leads to {folder / 'theirs'}, which belongs to")


def configured_with_their_compiler(folder, uid):
    build, compiler = fake_build(folder), their_program(folder, uid)
    (build / "CMakeCache.txt").write_text(f"CMAKE_CXX_COMPILER:FILEPATH={compiler}\n")
    return build, None, f"names {compiler} (CMAKE_CXX_COMPILER), which leads to"


def project_link_to_their_folder(folder, uid):
    project = project_copy(folder)
    (project / "helpers").symlink_to(their_folder(folder, uid))
    return fake_build(folder), project, (f"{project / 'helpers'} leads to {folder / 'theirs'}, "
                                         "which belongs to")


EXECUTED = {"the build folder through their link": build_through_their_link,
            "root's link to their program": roots_link_to_their_program,
            "root's link to a folder holding their file": roots_link_to_their_file_in_roots_folder,
            "root's link through their link": roots_link_through_their_link,
            "configured from their source folder": configured_from_their_source,
            "configured with their compiler": configured_with_their_compiler,
            "the project's link to their folder": project_link_to_their_folder}


@pytest.mark.parametrize("case", EXECUTED)
def test_a_run_as_root_executes_nothing_another_user_can_change(other_user, folder, tmp_path,
                                                                  case):
    """The build folder was checked by its real path and used by its name (another user's
    link), links inside the build and project folders were not looked through, and a build
    configured from another user's source ran their build steps: each ran their code as root.
    Now each is refused, naming what leads where, before anything is made."""
    name, uid, _ = other_user
    build, project, said = EXECUTED[case](folder, uid)
    env = dict(run_env(tmp_path), BREVANE_BUILD_DIR=str(build))
    with held_port() as port:
        result = refused(["--root", str(folder / "run"), "--port", str(port)], env,
                         script=(project or REPO) / "scripts" / "run")
    assert_refused(result, 1, said, f" {name}")
    assert not (folder / "run").exists() and not Path("/tmp/owned").exists()


def test_a_run_as_root_uses_the_build_folder_by_the_path_it_checked(folder, tmp_path):
    """Root's own link to the build folder is followed once: what the run starts is named by
    the real path."""
    needs_build()
    link = folder / "build-link"
    link.symlink_to(BUILD_DIR)
    env = dict(run_env(tmp_path), BREVANE_BUILD_DIR=str(link), DISPLAY=NO_SUCH_DISPLAY)
    run = Run(tmp_path, folder / "run", free_port(), "linked-build", env=env)
    try:
        run.wait_listening()
        assert f"{BUILD_DIR.resolve()}/Tessaly" in run.output, run.output
        assert str(link) not in run.output, run.output
    finally:
        run.close()


# ---- The group root ----

def group_root_root(folder):
    root = folder / "run"
    root.mkdir(mode=0o770)
    root.chmod(0o770)
    return root, root


def group_root_above_their_root(folder, home):
    above = folder / "team"
    above.mkdir(mode=0o775)
    above.chmod(0o775)
    (above / "run").mkdir()
    return above / "run", above


@pytest.mark.parametrize("runner", ["root", "a user"])
@pytest.mark.parametrize("membership", [("-G", "root"), ("-g", "root")],
                         ids=["supplementary", "primary"])
def test_a_group_writable_folder_counts_everyone_in_its_group(other_user, folder, tmp_path,
                                                              runner, membership):
    """A 0770 root:root root (or, for a user's run, a g+w group-root folder above their root)
    was trusted whoever was in group root: a user whose one extra was that membership swapped
    cloud/ after the checks and root's cloud truncated a root-only file through their link.
    Allowed while nobody else has the group; refused once a user has it, first or extra."""
    name, uid, home = other_user
    if runner == "root":
        root, named = group_root_root(folder)
        prefix, env = (), run_env(tmp_path)
    else:
        if not shutil.which("setpriv"):
            pytest.skip("needs setpriv, to run as the second user")
        root, named = group_root_above_their_root(folder, home)
        os.chown(root, uid, pwd.getpwuid(uid).pw_gid)
        prefix, env = as_them(name), run_env(folder)

    def attempt():
        with held_port() as port:
            return port, refused(["--root", str(root), "--port", str(port)], env, prefix=prefix)

    port, result = attempt()
    assert_refused(result, 1, f"port {port} is in use")
    with local_user("brvgrp", *membership) as (member, _, _):
        _, result = attempt()
        assert_refused(result, 1, f"{named} can be written by the group root")
        assert member  # the user whose membership made the difference
    port, result = attempt()
    assert_refused(result, 1, f"port {port} is in use")


# ---- Another user's descriptors ----

HOLD = """import fcntl, mmap, os, sys, time
path, how = sys.argv[1], sys.argv[2]
fd = os.open(path, os.O_RDONLY if how == "lock" else os.O_RDWR)
if how == "lock":
    fcntl.flock(fd, fcntl.LOCK_EX)
if how == "map":
    kept = mmap.mmap(fd, 1, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
    os.close(fd)
print("held", flush=True)
time.sleep(120)
"""


@contextlib.contextmanager
def held_by(uid, path, how):
    """A process of uid's holding path: open for writing ("write"), mapped shared and writable
    with its descriptor closed ("map"), or open to read with its lock taken ("lock")."""
    holder = as_user(uid, "/usr/bin/python3", "-c", HOLD, str(path), how,
                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        assert holder.stdout.readline() == b"held\n"
        yield holder
    finally:
        holder.kill()
        holder.wait()
        holder.stdout.close()


def taken_over_root(folder, uid, file):
    """A root an earlier run made for the user, with `file` in it, then taken over by root
    (chown -R root:, chmod 700) while the user kept it open."""
    root = folder / "run"
    (root / "registry").mkdir(parents=True)
    (root / "cloud").mkdir()
    (root / "run.lock").touch()
    (root / file).write_text("x")
    for path in (root, *root.rglob("*")):
        os.chown(path, uid, uid)
        path.chmod(0o755 if path.is_dir() else 0o644)
    return root


@pytest.mark.parametrize("how", ["write", "map"])
def test_another_user_s_open_file_in_root_s_root_is_refused(other_user, folder, tmp_path, how):
    """Through a read-write descriptor kept on the registry file, the root's former owner
    pointed the work folder into their own folder and root's server made its databases, log and
    keys there. Now a file of the root another user holds open for writing (or mapped shared and
    writable) refuses the run, naming the user's process."""
    name, uid, _ = other_user
    root = taken_over_root(folder, uid, "registry/HKLM")
    with held_by(uid, root / "registry" / "HKLM", how) as holder:
        for path in (root, *root.rglob("*")):
            os.chown(path, 0, 0)
        root.chmod(0o700)
        with held_port() as port:
            result = refused(["--root", str(root), "--port", str(port)], run_env(tmp_path))
        assert_refused(result, 1, f"{root / 'registry' / 'HKLM'} is open for writing in a "
                                  f"process of {name}", f"(pid {holder.pid})")


@pytest.mark.parametrize("lock", ["run.lock", "cloud/cloud.lock"])
@pytest.mark.parametrize("runner", ["root", "a user"])
def test_a_lock_another_user_holds_is_taken_over(other_user, folder, tmp_path, lock, runner):
    """A descriptor on run.lock or cloud.lock, opened while the file was readable, blocked
    every later run: "another scripts/run is using" (no such run), "cannot lock" or "a process
    of another user ... holds". Now the lock is made anew, only the runner can open it, and the
    run goes on (here to a port another program holds, or to a cloud that cannot start)."""
    name, uid, home = other_user
    if runner == "root":
        root, holder_uid, prefix, env = taken_over_root(folder, uid, "brevane-settings.json"), \
            uid, (), run_env(tmp_path)
        for path in (root, *root.rglob("*")):
            os.chown(path, 0, 0)
        (root / "brevane-settings.json").unlink()
    else:
        if not shutil.which("setpriv"):
            pytest.skip("needs setpriv, to run as the second user")
        root = home / f"run-{lock.replace('/', '-')}"
        (root / "cloud").mkdir(parents=True)
        (root / "run.lock").touch()
        theirs(root, uid)
        holder_uid, prefix, env = NOBODY, as_them(name), run_env(folder)
    (root / lock).touch()
    (root / lock).chmod(0o644)
    with held_by(holder_uid, root / lock, "lock"):
        (root / lock).chmod(0o600)
        if lock == "run.lock":
            with held_port() as port:
                result = refused(["--root", str(root), "--port", str(port)], env, prefix=prefix)
            assert_refused(result, 1, f"port {port} is in use")
        else:
            # A state file that is a folder stops the run once its cloud was started.
            (root / "cloud" / "state.json").mkdir()
            theirs(root, 0 if runner == "root" else uid)
            result = refused(["--root", str(root), "--port", str(free_port())], env,
                             prefix=prefix)
            assert_refused(result, 1, "the stand-in cloud did not start")
        assert f"{root / lock} was locked by a process of another user" in result[1], result[1]
        assert stat.S_IMODE(os.stat(root / lock).st_mode) == 0o600


# ---- Another user's display ----

def their_x_server(uid, folder):
    """An X server of uid's on a free display number: it and the environment naming it."""
    read_end, write_end = os.pipe()
    xvfb = as_user(uid, shutil.which("Xvfb"), "-displayfd", str(write_end), "-nolisten", "tcp",
                   "-screen", "0", "1280x800x24", pass_fds=(write_end,),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    assert number, "Xvfb did not start"
    return xvfb, {"DISPLAY": ":" + number}


def their_compositor(uid, folder):
    """A socket of uid's where a Wayland compositor's would be, in a runtime folder of theirs."""
    runtime = folder / "their-runtime"
    runtime.mkdir()
    os.chown(runtime, uid, uid)
    runtime.chmod(0o700)
    server = as_user(uid, "/usr/bin/python3", "-c",
                     "import socket, sys, time\ns = socket.socket(socket.AF_UNIX)\n"
                     "s.bind(sys.argv[1]); s.listen(); print('up', flush=True); time.sleep(300)",
                     str(runtime / "wayland-0"), stdout=subprocess.PIPE,
                     stdin=subprocess.DEVNULL)
    assert server.stdout.readline() == b"up\n"
    server.stdout.close()
    return server, {"WAYLAND_DISPLAY": "wayland-0", "XDG_RUNTIME_DIR": str(runtime)}


DISPLAYS = {"their X server": (their_x_server, False, "DISPLAY=:"),
            "their X server, and they ran sudo": (their_x_server, True, None),
            "their Wayland socket": (their_compositor, False, "WAYLAND_DISPLAY=wayland-0")}


@pytest.mark.parametrize("case", DISPLAYS)
def test_a_run_as_root_shows_no_window_on_another_user_s_display(other_user, folder, tmp_path,
                                                                  case):
    """With DISPLAY naming another user's X server (kept by `su` without `-`, or `sudo -E`),
    the desktop program ran as root there: that user screenshotted it and, in two clicks,
    reached its setup page and a file dialog running as root. Now a run as root starts it only
    on a display of root's or of the user who ran sudo, and otherwise says so in one line with
    the command to start it in root's own session; the server serves on."""
    needs_build()
    if not shutil.which("Xvfb"):
        pytest.skip("needs Xvfb")
    name, uid, _ = other_user
    start, sudo, said = DISPLAYS[case]
    server, display = start(uid, folder)
    env = dict(run_env(tmp_path), **display)
    if sudo:
        env["SUDO_UID"] = str(uid)
    run = Run(tmp_path, folder / "run", free_port(), "their-display", env=env)
    try:
        run.wait_listening()
        if not said:
            assert wait_for(lambda: desktop_running(folder / "run"), 120), run.output
            return
        lines = [line for line in run.output.splitlines() if "No display of root's" in line]
        assert len(lines) == 1, run.output
        assert f"({said}" in lines[0] and f"a process of {name}" in lines[0], lines[0]
        setting, program = shlex.split(lines[0].rsplit("with a display: ", 1)[1])
        assert setting.startswith("BREVANE_SETTINGS=") and Path(program).is_file(), lines[0]
        time.sleep(3)
        assert run.proc.poll() is None and listens(run.port), run.output
        assert not desktop_running(folder / "run"), run.output
    finally:
        run.close()
        server.kill()
        server.wait()


# ---- Another user's look-alike of the run's cloud ----

@pytest.mark.parametrize("made_before", [False, True], ids=["a fresh root", "a root run before"])
def test_a_look_alike_of_the_cloud_is_neither_signalled_nor_a_stop(other_user, folder,
                                                                     tmp_path, made_before):
    """A process of another user whose command line reads like the root's stand-in cloud was
    ended by root's run ("was still running: ended it"), and stopped a user's run as "still
    runs, as another user". Only the holder of the root's cloud lock is the cloud, also on a
    root whose earlier run left its cloud.lock (a fresh root has none to look for holders of)."""
    name, uid, _ = other_user
    root = folder / "run"
    # A state file that is a folder stops the run once its cloud was looked for and started.
    (root / "cloud" / "state.json").mkdir(parents=True)
    if made_before:
        (root / "cloud" / "cloud.lock").touch(mode=0o600)
    fake = folder / "fake" / "testing" / "cloud" / "cloud.py"
    fake.parent.mkdir(parents=True)
    fake.write_text("import time\ntime.sleep(120)\n")
    look_alike = as_user(uid, "/usr/bin/python3", str(fake), "--state",
                         str(root / "cloud" / "state.json"), stdin=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: str(fake).encode() in Path(f"/proc/{look_alike.pid}/cmdline")
                        .read_bytes(), 10)
        result = refused(["--root", str(root), "--port", str(free_port())], run_env(tmp_path))
        assert_refused(result, 1, "the stand-in cloud did not start")
        assert "earlier run" not in result[1], result[1]
        assert look_alike.poll() is None
    finally:
        look_alike.kill()
        look_alike.wait()


# ---- Names from other processes ----

def test_a_crafted_process_name_reaches_the_terminal_as_codes(folder, tmp_path):
    """A process holding run.lock under a name with escape sequences made the run print them
    raw into the terminal."""
    root = folder / "run"
    root.mkdir()
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl, sys, time\n"
         "f = open(sys.argv[1], 'a'); fcntl.flock(f, fcntl.LOCK_EX)\n"
         "open('/proc/self/comm', 'w').write('\\x1b[2J\\x1b]2;own\\x07')\n"
         "print('held', flush=True); time.sleep(120)", str(root / "run.lock")],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        assert holder.stdout.readline() == b"held\n"
        result = refused(["--root", str(root), "--port", str(free_port())], run_env(tmp_path))
        assert_refused(result, 1, f"(pid {holder.pid})", "\\x1b[2J\\x1b]2;own\\x07")
        assert "\x1b" not in result[1] and "\x07" not in result[1]
    finally:
        holder.kill()
        holder.wait()
        holder.stdout.close()


# ---- Which folder is the root ----

def project_copy(folder):
    """A project folder whose scripts are this one's: the run's default root is its var."""
    project = folder / "project"
    project.mkdir()
    (project / "scripts").symlink_to(REPO / "scripts")
    return project


def system_like(folder):
    """A stand-in of / whose var holds a system's folders."""
    system = folder / "system"
    for sub in ("var/lib", "var/log", "etc"):
        (system / sub).mkdir(parents=True)
    (system / "var" / "log" / "syslog").write_text("kept\n")
    return system


def test_the_default_root_is_the_project_s_var_wherever_the_run_starts(folder, tmp_path):
    """Started from / (here a stand-in), the run took the system's /var as its root and wrote
    its folders among lib/ and log/."""
    project, system = project_copy(folder), system_like(folder)
    with held_port() as port:
        result = refused(["--port", str(port)], run_env(tmp_path), cwd=system,
                         script=project / "scripts" / "run")
    assert_refused(result, 1, f"port {port} is in use")
    assert (project / "var" / "brevane-settings.json").exists()
    assert sorted(os.listdir(system / "var")) == ["lib", "log"]


@pytest.mark.parametrize("as_nobody", [False, True], ids=["as root", "as a user"])
def test_a_folder_no_run_made_is_not_a_root(folder, tmp_path, as_nobody):
    """`--root /etc` or `/var`: as root the run wrote its files among the system's; as a user
    it advised a `sudo chown -R` of the system's folder."""
    system = system_like(folder)
    prefix = run_as_nobody(folder) if as_nobody else ()
    if as_nobody and not prefix:
        pytest.skip("needs root, to run as another user")
    if os.geteuid() == 0:
        # The user's run meets root's folders, as the system's are.
        for path in (folder, *folder.iterdir()):
            os.chown(path, 0, 0)
    before = sorted(str(p) for p in system.rglob("*"))
    for root in (system / "var", system):
        result = refused(["--root", str(root), "--port", str(free_port())], run_env(tmp_path),
                         prefix=prefix)
        assert_refused(result, 1, f"{root} is not a root of scripts/run")
        assert "chown" not in result[1], result[1]
    assert sorted(str(p) for p in system.rglob("*")) == before


# ---- The root's name ----

def test_a_root_through_a_linked_folder_is_used_by_its_real_path(folder, tmp_path):
    """The server opens its databases without following links: a root named through a link
    never started ("unable to open database file")."""
    real = folder / "real"
    real.mkdir()
    (folder / "lnk").symlink_to(real)
    for name, args, cwd in (("--root through the link", ["--root", str(folder / "lnk" / "a")],
                             None),
                            ("started in the linked folder", ["--root", "b"], folder / "lnk")):
        with held_port() as port:
            result = refused([*args, "--port", str(port)], run_env(tmp_path), cwd=cwd)
        assert_refused(result, 1, f"port {port} is in use")
        sub = args[1][-1]
        settings = json.loads((real / sub / "brevane-settings.json").read_text())
        assert settings["registry_root"] == str(real / sub / "registry"), (name, settings)


def test_a_root_name_that_is_not_utf8_is_refused_at_once(folder, tmp_path):
    """Written to the settings as \\udcff escapes, it failed in regtool after the cloud
    started."""
    root = os.fsencode(folder) + b"/bad-\xff"
    with held_port() as port:
        result = refused(["--root", root, "--port", str(port)], run_env(tmp_path))
    assert_refused(result, 2, "is not UTF-8")
    assert not os.listdir(folder)


# ---- The cloud's watcher ----

PR_SET_CHILD_SUBREAPER = 36


def children_of(parent):
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rpartition(")")[2].split()[1]) == parent:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return found


def take_pid(pid):
    """A new process given pid (through ns_last_pid), or None."""
    for _ in range(20):
        try:
            with open("/proc/sys/kernel/ns_last_pid", "w") as f:
                f.write(str(pid - 1))
        except OSError:
            return None
        taker = subprocess.Popen(["sleep", "120"], stdin=subprocess.DEVNULL)
        if taker.pid == pid:
            return taker
        taker.kill()
        taker.wait()
    return None


def test_the_cloud_s_watcher_never_signals_a_process_that_took_the_cloud_s_pid(folder, tmp_path):
    """The run's shell and its cloud killed, a new process took the cloud's pid, and the
    watcher ended it with TERM when the leftover server stopped (as root: any process)."""
    needs_build()
    if os.geteuid() != 0:
        pytest.skip("needs root, to give a process a chosen pid")
    libc = ctypes.CDLL(None, use_errno=True)
    # The killed run's processes become this one's children, so that the cloud's pid is freed
    # when this test reaps it.
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        pytest.skip("cannot become a child subreaper here")
    root, taker = folder / "run", None
    run = Run(tmp_path, root, free_port(), "recycled")
    try:
        run.wait_listening()
        cloud, server = cloud_of(run), program_under(root, "brevane")
        assert cloud and server, run.output
        os.kill(run.proc.pid, signal.SIGKILL)
        run.proc.wait()
        os.kill(cloud, signal.SIGKILL)
        os.waitpid(cloud, 0)
        taker = take_pid(cloud)
        if taker is None:
            pytest.skip("cannot give a new process a chosen pid here (ns_last_pid)")
        # The server was the last to hold the watcher's pipe.
        os.kill(server, signal.SIGTERM)
        assert wait_for(lambda: not processes_under(root), 60), processes_under(root)
        time.sleep(1)
        assert taker.poll() is None, taker.returncode
    finally:
        libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        if taker:
            taker.kill()
            taker.wait()
        run.close()
        for pid in children_of(os.getpid()):
            if pid not in (taker.pid if taker else None, run.proc.pid):
                with contextlib.suppress(ChildProcessError, ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
