#!/usr/bin/env python3
"""Stand-in of the maker's cloud API for tests and the demo.

HTTPS on 127.0.0.1 (a leaf certificate for 127.0.0.1 and localhost, signed by a test CA that the
openssl CLI makes in --tls-dir), answering under /quorrelserver/api/:

  GET  v2/device/server      the cloud server record (release, or staging once switched)
  POST v1/device/access      the user of an account token issued through the control port
  POST v1/device/active      activation, with an m2m session when one is configured
  POST v2/nas/client/info    accepted (uuid, client_name and/or display_name)
  POST v2/nas/client/remove  accepted (uid, "uuid" repeated)
  GET  v2/nas/client/safebox the safebox record of "uuid"; psd "" when there is none
  POST v2/nas/client/safebox stores "pd" as the psd of "uuid" (with uid and sn)

Three short web pages, without a signature, stand in for the maker's pages that the desktop's
links open (scripts/run makes the stand-in their web host): GET /banner/pxv/help/page.html (and
under /staging), the help; GET /doc/allowance.html, the licence and service agreement.

The desktop's account endpoints skip the signature check and take the access token as "token"
(unknown: {"result": false, "error": {"code": -40001, "msg": "Invalid access token"}}):

  POST v1/user/refresh/token      "token" is a refresh token: a new pair; the old one dies
  GET  v1/user/info               {"oauth": {"plat_username": the user's nickname}}
  GET  v1/device                  the devices of the token's user [{"sn", "name", "uid"}]
  POST v1/device/info             "sn", "name": renames that device of the user
  POST v1/user/unbind             "sn", "clean": unbinds that device of the user (its uid cleared)
  GET  v2/device/pin              {"salt"} of the access PIN of "sn" ("" without one)
  POST v2/device/pin/modify       "sn", "salt", "key": sets (both empty: clears) that PIN
  POST v2/user/safebox/pin/modify "salt", "key": the safebox PIN of the token's user
  GET  v2/client/safebox/pin      {"salt"} of the safebox PIN of the uid whose safebox "uuid" is
  POST v2/client/safebox/pin/verify "uuid", "key": -45301 "Invalid pin" unless the key matches
  (no safebox record for "uuid": -40004 "Safebox not found")

The desktop's sign-in (tokens as above; GET v2/oauth/varnek is signed, without sn):

  GET  v2/oauth/varnek  "code" is a ticket from POST /ticket, good once: a token pair for its
                        account (client "server"), so v1/device/access accepts the access token
  GET  v1/device/info   [] for an unknown "sn", else [{"bind": uid set, "admin": {"uid"}}]
  GET  v1/user/devices  [{"admin", "sn"}] of the token's user
  POST v1/user/bind     "sn", "name": binds that device to the token's user

Every request must carry appid (the release or the staging application of --settings), a nonce of
6 letters and digits, sign (the hex SHA-256 of the settings' sign_format filled with nonce, appid
and appkey) and sn (64 lower-case hex digits, or exactly --sn); otherwise it is answered 403.
Every request is recorded (one JSON line in --record, and in memory). Safebox passwords ("pd",
"psd") are never printed: the record holds "<masked N alnum>" (or "other") in their place.

A plain-HTTP control port on 127.0.0.1 drives it, JSON in and out:

  POST /token   {"uid", "admin", "client", "expires_in", "m2m", "user": {...}}
                -> {"token", "refresh_token"}
  POST /ticket  {"uid", "username", "nickname", "admin" (default 1), "expires_in"} -> {"ticket"}
  POST /fault   {"endpoint": "v1/device/access", "kind", "value", "times", "method"}: the next
                `times` requests of the endpoint (default 1; 0 = until cleared), of that method
                only when "method" is given, get the fault. Kinds:
                status (value: the HTTP status), nonjson, result_false (value: {"code","msg"}),
                body (value: raw text answered with 200), delay (value: seconds, then the normal
                answer), drop (close without an answer), big (value: bytes of a 200 body),
                endless (a 200 body that never ends)
  POST /clear   forgets the faults (and the record with {"record": true})
  POST /staging {"on": true|false}: what device/server answers
  POST /m2m     {"sid", "domain"}: the session device/active hands out
  POST /safebox {"uuid", "uid", "psd", "sn"}: seeds the safebox record of a uuid
  POST /device  {"sn", "name", "uid"}: seeds (or renames) a device of an account
  GET  /record  {"requests": [...]}
  GET  /held    {"held": [endpoint, ...]}: the requests a delay fault holds right now
  POST /release {}: the requests a delay fault holds go on at once

On start it prints one JSON line: {"port", "control_port", "ca_file"}. It ends when its standard
input closes (the test that started it went away), or with --forever on a signal.

Access tokens live "expires_in" seconds (a non-number: no end), refresh tokens 30 days; an
expired token is refused as an unknown one and forgotten. A refresh ends the refresh token and the
access token issued with it.

With --state FILE (mode 0600) it keeps what a restart must not forget (the access and refresh
tokens with their users and expiry, each under its SHA-256, never in clear; the devices, PINs,
safeboxes, staging and the m2m session) in FILE: read at start (only a regular file of at most
16 MiB, not through a symbolic link; one that cannot be read or parsed stops it with a message
naming the file, and is left as it is), written whole before each answer that follows a change
(FILE.tmp, then rename; a FILE.tmp or FILE.<pid>.tmp left by a killed run is removed at start).
With --state, a --port or --control-port of 0 is chosen below the kernel's ephemeral range: a
later run listens on the same ports, and an outgoing connection may hold a port of that range.
A --port or --control-port that is taken stops it with a message naming the port.
"""

import argparse
import errno
import glob
import hashlib
import http.server
import json
import math
import os
import re
import secrets
import signal
import socket
import ssl
import stat
import string
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ports import bind_below_ephemeral  # noqa: E402
from update_host import make_test_certs  # noqa: E402

API_BASE = "/quorrelserver/api/"
ENDPOINTS = {
    ("GET", "v2/device/server"),
    ("POST", "v1/device/access"),
    ("POST", "v1/device/active"),
    ("POST", "v2/nas/client/info"),
    ("POST", "v2/nas/client/remove"),
    ("GET", "v2/nas/client/safebox"),
    ("POST", "v2/nas/client/safebox"),
}
HELP_PAGE = ("帮助", "the product's help: setting up the server and the desktop program, backing up "
             "phones and PCs, shared folders and the safebox")
PAGES = {
    "/banner/pxv/help/page.html": HELP_PAGE,
    "/staging/banner/pxv/help/page.html": HELP_PAGE,
    "/doc/allowance.html": ("Varnek许可和服务协议", "the licence and service agreement that the "
                            "owner accepts on signing in"),
    # The desktop's privacy link (privacy_host) with no product id set, and the Windows client
    # link it copies (download_host): a README run has no dead link.
    "/products/.html": ("隐私政策", "the privacy policy of the product"),
    "/pxv-pc-app-update/download/pxvtessaly_pcclient_latest.exe": (
        "Windows电脑客户端", "the installer of the Windows client"),
}
PAGE_FORMAT = ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>{0}</title></head>\n'
               "<body><h1>{0}</h1><p>This is the stand-in cloud's page. The real one, on the "
               "maker's web host, holds {1}.</p></body></html>\n")

# The desktop's account endpoints: no signature, the access token alone.
ACCOUNT_ENDPOINTS = {
    ("POST", "v1/user/refresh/token"),
    ("GET", "v1/user/info"),
    ("GET", "v1/device"),
    ("POST", "v1/device/info"),
    ("GET", "v2/device/pin"),
    ("POST", "v2/device/pin/modify"),
    ("POST", "v2/user/safebox/pin/modify"),
    ("GET", "v2/client/safebox/pin"),
    ("POST", "v2/client/safebox/pin/verify"),
    ("POST", "v1/user/unbind"),
}
# The desktop's sign-in: the exchange is signed (without sn), the device calls take the token.
SIGNIN_ENDPOINTS = {
    ("GET", "v2/oauth/varnek"),
    ("GET", "v1/device/info"),
    ("GET", "v1/user/devices"),
    ("POST", "v1/user/bind"),
}
ALNUM = string.ascii_letters + string.digits
SN_RE = re.compile(r"^[0-9a-f]{64}$")
MAX_BODY = 1 << 20
MAX_STATE = 16 << 20  # the --state file; a year of daily sign-ins takes well under 1 MiB
REFRESH_LIFETIME = 30 * 24 * 3600  # seconds
PRUNE_EVERY = 1.0  # seconds; expired tokens are looked for at most this often
USER_KEYS = ("id", "uid", "uuid", "nickname", "email", "phone", "avatar", "remark", "admin",
             "login_client", "login_at", "create_at")


SECRET_KEYS = ("pd", "psd")


def mask(value):
    """What the record shows of a password: its length and whether it is all letters and digits."""
    kind = "alnum" if value and all(c in ALNUM for c in value) else "other"
    return f"<masked {len(value)} {kind}>"


def masked_values(values):
    return {k: ([mask(x) for x in v] if k in SECRET_KEYS else v) for k, v in values.items()}


def safebox_record(uuid, sn, uid, psd, create_at, update_at):
    return {"uuid": uuid, "sn": sn, "uid": uid, "salt": "", "psd": psd, "create_at": create_at,
            "update_at": update_at}


def fill_sign_format(fmt, nonce, appid, appkey):
    """The signature text: exactly three %s (nonce, appid, appkey) and no other %."""
    parts = fmt.split("%s")
    if len(parts) != 4 or any("%" in p for p in parts):
        raise ValueError("sign_format must hold exactly three %s and no other %")
    return parts[0] + nonce + parts[1] + appid + parts[2] + appkey + parts[3]


def key_of(token):
    """What the token maps are keyed by: the token's hex SHA-256."""
    return hashlib.sha256(token.encode()).hexdigest()


def sign_of(fmt, nonce, appid, appkey):
    return hashlib.sha256(fill_sign_format(fmt, nonce, appid, appkey).encode()).hexdigest()


# The keys each entry of a kept map must have (their values are texts unless said otherwise).
KEPT_ENTRIES = {"tokens": ("uid",), "refresh_tokens": ("uid",), "devices": ("sn", "name", "uid"),
                "device_pins": ("salt", "key"), "safebox_pins": ("salt", "key"),
                "safeboxes": ("uuid", "sn", "uid", "psd")}


def kept_value_ok(name, value):
    """Whether a section of the --state file has the shape the answers rely on."""
    if name == "staging":
        return isinstance(value, bool)
    if name == "m2m":
        return value is None or isinstance(value, dict)
    if not isinstance(value, dict) or not all(isinstance(k, str) for k in value):
        return False
    if name == "expiry":
        return all(v is None or isinstance(v, int) for v in value.values())
    if name == "paired":
        return all(isinstance(v, str) for v in value.values())
    keys = KEPT_ENTRIES[name]
    return all(isinstance(v, dict) and all(isinstance(v.get(k), str) for k in keys)
               for v in value.values())


def read_settings(path):
    """The settings file's object, with the keys read here of the types used; raises OSError or
    ValueError."""
    with open(path, encoding="utf-8") as f:
        settings = json.load(f)
    if not isinstance(settings, dict):
        raise ValueError("it does not hold a JSON object")
    if not isinstance(settings.get("token_prefix", ""), str):
        raise ValueError('"token_prefix" is not a text')
    cloud = settings.get("cloud", {})
    if not isinstance(cloud, dict):
        raise ValueError('"cloud" is not an object')
    if not isinstance(cloud.get("sign_format", ""), str):
        raise ValueError('"cloud"."sign_format" is not a text')
    for name in ("release", "staging"):
        app = cloud.get(name, {})
        if not isinstance(app, dict) or not all(isinstance(app.get(k, ""), str)
                                                for k in ("appid", "appkey")):
            raise ValueError(f'"cloud"."{name}" is not an object of texts "appid" and "appkey"')
    return settings


class StateError(Exception):
    """The --state file cannot be used; the text names it."""


class State:
    """Everything the control port changes; one lock for all of it."""

    def __init__(self, settings, sn, record_path):
        cloud = settings.get("cloud", {})
        self.sign_format = cloud.get("sign_format", "")
        fill_sign_format(self.sign_format, "", "", "")  # refuse a bad format at start
        self.apps = {}
        for name in ("release", "staging"):
            app = cloud.get(name, {})
            if app.get("appid"):
                self.apps[app["appid"]] = app.get("appkey", "")
        self.token_prefix = settings.get("token_prefix", "")
        self.sn = sn
        self.record_path = record_path
        # Reentrant: an answer persists the state under the lock, and some answer while holding it.
        self.lock = threading.RLock()
        # Tokens are kept under their SHA-256 (key_of), so the state file holds none in clear.
        self.tokens = {}
        self.faults = {}
        self.requests = []
        self.held = []  # endpoints of the requests a delay fault holds right now
        self.release = threading.Event()  # set: every held request goes on at once
        self.staging = False
        self.m2m = None
        self.safeboxes = {}
        self.refresh_tokens = {}  # refresh token -> the user data of its access tokens
        self.devices = {}  # sn -> {"sn", "name", "uid"}
        self.device_pins = {}  # sn -> {"salt", "key"}
        self.safebox_pins = {}  # uid -> {"salt", "key"}
        self.tickets = {}  # ticket -> its account, until exchanged once
        # access or refresh token -> the time it expires (seconds since the epoch; None: never)
        self.expiry = {}
        self.paired = {}  # refresh token -> the access token issued with it
        self.pruned_at = 0.0
        self.state_path = ""
        self.saved = None  # the text last written to state_path

    # What --state keeps; tickets, faults and the record are for one run only.
    KEPT = ("tokens", "expiry", "paired", "refresh_tokens", "devices", "device_pins",
            "safebox_pins", "safeboxes", "staging", "m2m")

    def load(self, path):
        """Reads the kept state from path (a missing file is a fresh start); raises StateError."""
        self.state_path = path
        # What a run killed mid-write left (FILE.<pid>.tmp from before the name was fixed).
        for stale in [f"{path}.tmp", *glob.glob(glob.escape(path) + ".*.tmp")]:
            if stale == f"{path}.tmp" or stale[len(path) + 1:-len(".tmp")].isdigit():
                try:
                    os.unlink(stale)
                except OSError:
                    pass
        text = read_state_file(path)
        if text is None:
            return
        try:
            kept = json.loads(text)
        except ValueError as e:
            raise StateError(f"its state file {path} is not valid JSON: {e}") from e
        except RecursionError as e:
            raise StateError(f"its state file {path} nests its values too deeply") from e
        if not isinstance(kept, dict):
            raise StateError(f"its state file {path} does not hold a JSON object")
        for name in self.KEPT:
            if name not in kept:
                continue
            value = kept[name]
            if not kept_value_ok(name, value):
                raise StateError(f"its state file {path} has a bad \"{name}\"")
            setattr(self, name, value)
        self.saved = text
        # Refresh tokens kept before they had an end get one from now.
        for key in self.refresh_tokens:
            self.expiry.setdefault(key, int(time.time()) + REFRESH_LIFETIME)
        self.prune()

    def prune(self):
        """Forgets the tokens whose time is up, at most once per PRUNE_EVERY. Caller holds the
        lock (or is alone)."""
        now = time.time()
        if now - self.pruned_at < PRUNE_EVERY:
            return
        self.pruned_at = now
        for key in [k for k, end in self.expiry.items() if end is not None and end <= now]:
            self.forget(key)
        for key in [k for k in self.paired if k not in self.refresh_tokens]:
            del self.paired[key]

    def forget(self, key):
        """Caller holds the lock."""
        self.tokens.pop(key, None)
        self.refresh_tokens.pop(key, None)
        self.expiry.pop(key, None)

    def live(self, table, key):
        """The entry of table (tokens or refresh_tokens) under key while its time lasts; an
        expired one is forgotten. Caller holds the lock."""
        data = table.get(key)
        end = self.expiry.get(key)
        if data is not None and end is not None and end <= time.time():
            self.forget(key)
            return None
        return data

    def user_of(self, token):
        """The user data of a live access token, else None."""
        with self.lock:
            return self.live(self.tokens, key_of(token))

    def persist(self):
        """Writes the kept state when it changed since the last write; the error text or None.
        Caller holds the lock."""
        if not self.state_path:
            return None
        text = json.dumps({name: getattr(self, name) for name in self.KEPT}, indent=1,
                          sort_keys=True, ensure_ascii=False)
        if text == self.saved:
            return None
        # One name: a run killed mid-write leaves nothing that the next write does not replace.
        tmp = f"{self.state_path}.tmp"
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            os.replace(tmp, self.state_path)
        except OSError as e:
            try:
                os.unlink(tmp)
            except OSError:
                pass
            print(f"stand-in cloud: cannot write its state file {self.state_path}: {e}",
                  file=sys.stderr, flush=True)
            return f"state not saved: {e.strerror or e}"
        self.saved = text
        return None

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            if self.record_path:
                with open(self.record_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")

    def take_fault(self, endpoint, method):
        with self.lock:
            queue = self.faults.get(endpoint, [])
            fault = next((f for f in queue if f.get("method") in (None, method)), None)
            if fault is None:
                return None
            if fault["times"] > 0:
                fault["times"] -= 1
                if fault["times"] == 0:
                    queue.remove(fault)
            return fault

    def issue_token(self, order):
        uid = str(order.get("uid", ""))
        token = (self.token_prefix + hashlib.md5(uid.encode()).hexdigest()
                 + "".join(secrets.choice(ALNUM) for _ in range(8)))
        user = {"id": 0, "uid": uid, "uuid": "", "nickname": "", "email": "", "phone": "",
                "avatar": "", "remark": "", "admin": 0, "login_client": "",
                "login_at": int(time.time()), "create_at": 0}
        user.update(order.get("user", {}))
        if "admin" in order:
            user["admin"] = order["admin"]
        data = dict(user)
        data["client"] = order.get("client", "android")
        data["expires_in"] = order.get("expires_in", 7200)
        if order.get("m2m") is not None:
            data["m2m"] = order["m2m"]
        with self.lock:
            self.prune()
            refresh = self.new_pair(token, data)
        return token, refresh

    def new_pair(self, access, data):
        """Keeps the access token and a new refresh token of data; the refresh token. Caller
        holds the lock."""
        refresh = "rt" + "".join(secrets.choice(ALNUM) for _ in range(30))
        self.tokens[key_of(access)] = data
        self.expiry[key_of(access)] = expiry_of(data)
        self.refresh_tokens[key_of(refresh)] = data
        self.expiry[key_of(refresh)] = int(time.time()) + REFRESH_LIFETIME
        self.paired[key_of(refresh)] = key_of(access)
        return refresh

    def refresh(self, old):
        """A new access and refresh token for the user of `old`, which dies with the access
        token issued with it; None when unknown or expired."""
        with self.lock:
            self.prune()
            data = self.live(self.refresh_tokens, key_of(old))
            if data is None:
                return None
            self.forget(key_of(old))
            paired = self.paired.pop(key_of(old), None)
            if paired is not None:
                self.forget(paired)
            access = (self.token_prefix + hashlib.md5(data["uid"].encode()).hexdigest()
                      + "".join(secrets.choice(ALNUM) for _ in range(8)))
            return {"refresh_token": self.new_pair(access, data), "access_token": access,
                    "at_expires_in": data["expires_in"]}


def read_state_file(path):
    """The text of the --state file, None when there is none; raises StateError. Only a regular
    file of at most MAX_STATE bytes is read, opened without blocking (a FIFO) and without
    following a link (to /dev/zero, say)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise StateError(f"its state file {path} is a symbolic link") from e
        raise StateError(f"cannot read its state file {path}: {e}") from e
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise StateError(f"its state file {path} is not a regular file")
        data = b""
        while len(data) <= MAX_STATE:
            piece = os.read(fd, MAX_STATE + 1 - len(data))
            if not piece:
                break
            data += piece
    except OSError as e:
        raise StateError(f"cannot read its state file {path}: {e}") from e
    finally:
        os.close(fd)
    if len(data) > MAX_STATE:
        raise StateError(f"its state file {path} is larger than {MAX_STATE} bytes")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise StateError(f"cannot read its state file {path}: {e}") from e


def expiry_of(data):
    """When a token of `data` issued now expires; None when its expires_in is not a number.
    Rounded up: a token lives at least its expires_in, never a fraction of a second of it."""
    try:
        return math.ceil(time.time() + float(data["expires_in"]))
    except (KeyError, TypeError, ValueError):
        return None


def saved_or_error(state):
    """Persists a change before an answer goes out; the error answer when that failed."""
    with state.lock:
        error = state.persist()
    return None if error is None else {"result": False, "error": {"code": 500, "msg": error}}


def cloud_error(code, msg):
    return {"result": False, "error": {"code": code, "msg": msg}}


def pin_salt(pin):
    return {"result": True, "data": {"salt": pin["salt"] if pin else ""}}


def account_endpoint(state, endpoint, values):
    """The answer of an account endpoint (always with HTTP 200, as the real cloud does)."""
    first = lambda k: values.get(k, [""])[0]
    if endpoint == "v1/user/refresh/token":
        pair = state.refresh(first("token"))
        return {"result": True, "data": pair} if pair else cloud_error(-40001, "Invalid token")
    with state.lock:
        user = state.user_of(first("token"))
        if user is None:
            return cloud_error(-40001, "Invalid access token")
        uid = user["uid"]
        if endpoint == "v1/user/info":
            return {"result": True, "data": {"oauth": {"plat_username": user["nickname"]}}}
        if endpoint == "v1/device":
            return {"result": True,
                    "data": [dict(d) for d in state.devices.values() if d["uid"] == uid]}
        if endpoint == "v1/device/info":
            device = state.devices.get(first("sn"))
            if device is None or device["uid"] != uid:
                return cloud_error(-40004, "Device not found")
            device["name"] = first("name")
            return {"result": True, "data": {}}
        if endpoint == "v1/user/unbind":
            device = state.devices.get(first("sn"))
            if device is None or device["uid"] != uid:
                return cloud_error(-40004, "Device not found")
            device["uid"] = ""
            return {"result": True, "data": {}}
        if endpoint == "v2/device/pin":
            return pin_salt(state.device_pins.get(first("sn")))
        if endpoint == "v2/device/pin/modify":
            pin = {"salt": first("salt"), "key": first("key")}
            if pin["salt"] or pin["key"]:
                state.device_pins[first("sn")] = pin
            else:
                state.device_pins.pop(first("sn"), None)
            return {"result": True, "data": {}}
        if endpoint == "v2/user/safebox/pin/modify":
            state.safebox_pins[uid] = {"salt": first("salt"), "key": first("key")}
            return {"result": True, "data": {}}
        box = state.safeboxes.get(first("uuid"))
        if box is None:
            return cloud_error(-40004, "Safebox not found")
        pin = state.safebox_pins.get(box["uid"])
        if endpoint == "v2/client/safebox/pin":
            return pin_salt(pin)
        if pin is None or first("key") != pin["key"]:
            return cloud_error(-45301, "Invalid pin")
        return {"result": True, "data": {}}


def exchange_ticket(state, values):
    """v2/oauth/varnek: the ticket in "code" becomes a token pair, once."""
    with state.lock:
        account = state.tickets.pop(values.get("code", [""])[0], None)
    if account is None:
        return cloud_error(-45001, "Invalid code")
    uid = str(account.get("uid", ""))
    token, refresh = state.issue_token({
        "uid": uid, "admin": account.get("admin", 1), "client": "server",
        "expires_in": account.get("expires_in", 7200),
        "user": {"nickname": account.get("nickname", "")}})
    return {"result": True, "data": {
        "access_token": token, "refresh_token": refresh,
        "user": {"uid": uid, "invitor": "", "username": account.get("username", uid),
                 "nickname": account.get("nickname", ""), "create_at": 0, "update_at": 0,
                 "login_at": int(time.time())}}}


def signin_endpoint(state, endpoint, values):
    """The sign-in's device check, device list and binding."""
    first = lambda k: values.get(k, [""])[0]
    with state.lock:
        user = state.user_of(first("token"))
        if user is None:
            return cloud_error(-40001, "Invalid access token")
        uid = user["uid"]
        if endpoint == "v1/device/info":
            device = state.devices.get(first("sn"))
            if device is None:
                return {"result": True, "data": []}
            return {"result": True, "data": [{"bind": bool(device["uid"]),
                                              "admin": {"uid": device["uid"]}}]}
        if endpoint == "v1/user/devices":
            return {"result": True, "data": [{"admin": 1, "sn": d["sn"]}
                                             for d in state.devices.values() if d["uid"] == uid]}
        device = state.devices.setdefault(first("sn"), {"sn": first("sn"), "name": "", "uid": ""})
        device["uid"] = uid
        device["name"] = first("name")
        return {"result": True, "data": {}}


class CloudHandler(http.server.BaseHTTPRequestHandler):
    server_version = "StandInCloud/1.0"
    timeout = 30

    def log_message(self, fmt, *args):  # the record is the log
        pass

    def setup(self):
        super().setup()
        # The handshake runs here, on the request's own thread, not in the accept loop.
        try:
            self.connection.do_handshake()
        except (OSError, ssl.SSLError):
            self.close_connection = True
            raise

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def serve(self, method):
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        form = {}
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            self.answer(413, {"result": False, "error": {"code": 413, "msg": "too large"}})
            return
        if method == "POST" and length:
            raw = self.rfile.read(length).decode("utf-8", "replace")
            form = urllib.parse.parse_qs(raw, keep_blank_values=True)
        endpoint = url.path[len(API_BASE):] if url.path.startswith(API_BASE) else None
        values = query if method == "GET" else form
        entry = {"time": time.time(), "method": method, "path": url.path, "endpoint": endpoint,
                 "query": masked_values(query), "form": masked_values(form),
                 "content_type": self.headers.get("Content-Type")}
        if method == "GET" and url.path in PAGES:
            entry["status"] = 200
            state.record(entry)
            self.answer_page(PAGE_FORMAT.format(*PAGES[url.path]))
            return
        signin = (method, endpoint) in SIGNIN_ENDPOINTS
        account = (method, endpoint) in ACCOUNT_ENDPOINTS or (signin and endpoint != "v2/oauth/varnek")
        if not account and not signin and (method, endpoint) not in ENDPOINTS:
            entry["status"] = 404
            state.record(entry)
            self.answer(404, {"result": False, "error": {"code": 404, "msg": "not found"}})
            return
        why = None if account else self.check_signature(values, need_sn=not signin)
        if why:
            entry["status"] = 403
            entry["refused"] = why
            state.record(entry)
            self.answer(403, {"result": False, "error": {"code": 403, "msg": why}})
            return
        fault = state.take_fault(endpoint, method)
        entry["fault"] = fault["kind"] if fault else None
        if fault and fault["kind"] == "delay":
            with state.lock:
                state.held.append(endpoint)
                release = state.release
            try:
                release.wait(float(fault["value"]))
            finally:
                with state.lock:
                    state.held.remove(endpoint)
            fault = None
        if fault:
            state.record(entry)
            self.answer_fault(fault)
            return
        if endpoint == "v2/oauth/varnek":
            status, reply = 200, exchange_ticket(state, values)
        elif signin:
            status, reply = 200, signin_endpoint(state, endpoint, values)
        elif account:
            status, reply = 200, account_endpoint(state, endpoint, values)
        else:
            status, reply = self.handle_endpoint(method, endpoint, values)
        entry["status"] = status
        state.record(entry)
        self.answer(status, reply)

    def check_signature(self, values, need_sn=True):
        state = self.server.state
        one = lambda k: values.get(k, [""])[0] if len(values.get(k, [])) == 1 else None
        appid, nonce, sign, sn = one("appid"), one("nonce"), one("sign"), one("sn")
        if appid not in state.apps:
            return "unknown appid"
        if nonce is None or len(nonce) != 6 or any(c not in ALNUM for c in nonce):
            return "bad nonce"
        if sign != sign_of(state.sign_format, nonce, appid, state.apps[appid]):
            return "bad sign"
        if not need_sn:
            return None
        if sn is None or not SN_RE.match(sn) or (state.sn and sn != state.sn):
            return "bad sn"
        return None

    def handle_endpoint(self, method, endpoint, values):
        state = self.server.state
        first = lambda k: values.get(k, [""])[0]
        if endpoint == "v2/device/server":
            host, port = self.server.server_address[:2]
            with state.lock:
                staging = state.staging
            return 200, {"result": True, "data": {
                "is_staging": staging, "channel": "beta" if staging else "release",
                "api": {"auth": "https", "host": host, "port": str(port), "api": API_BASE},
                "wakeup": {"host": host, "port": "5301"}}}
        if endpoint == "v1/device/access":
            data = state.user_of(first("token"))
            if data is None:
                return 401, {"result": False, "error": {"code": 401, "msg": "invalid token"}}
            return 200, {"result": True, "data": data}
        if endpoint == "v1/device/active":
            with state.lock:
                m2m = state.m2m
            data = {"sn": first("sn")}
            if m2m:
                data["m2m"] = m2m
            return 200, {"result": True, "data": data}
        if endpoint == "v2/nas/client/safebox":
            uuid = first("uuid")
            with state.lock:
                if method == "POST":
                    now = int(time.time())
                    old = state.safeboxes.get(uuid, {})
                    state.safeboxes[uuid] = safebox_record(
                        uuid, first("sn"), first("uid"), first("pd"),
                        old.get("create_at", now), now)
                    return 200, {"result": True, "data": {}}
                record = state.safeboxes.get(uuid)
            if record is None:
                record = safebox_record(uuid, first("sn"), "", "", 0, 0)
            return 200, {"result": True, "data": record}
        return 200, {"result": True, "data": {}}

    def answer_fault(self, fault):
        kind, value = fault["kind"], fault.get("value")
        if kind == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if kind == "status":
            self.answer(int(value), {"result": False, "error": {"code": int(value), "msg": "fault"}})
        elif kind == "nonjson":
            self.answer(200, "<html>not json</html>")
        elif kind == "result_false":
            self.answer(200, {"result": False, "error": value})
        elif kind == "body":
            self.answer(200, value)
        elif kind == "big":
            self.send_stream(int(value))
        elif kind == "endless":
            self.send_stream(None)

    def answer(self, status, reply):
        failed = saved_or_error(self.server.state)
        if failed is not None:
            status, reply = 500, failed
        body = (reply if isinstance(reply, str) else json.dumps(reply)).encode()
        self.send_body(status, "application/json; charset=utf-8", body)

    def answer_page(self, text):
        self.send_body(200, "text/html; charset=utf-8", text.encode())

    def send_body(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def send_stream(self, size):
        """A JSON-looking 200 body of size bytes, or without end when size is None."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        if size is not None:
            self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        head = b'{"result":true,"data":{"pad":"'
        chunk = b"a" * 65536
        sent = 0
        try:
            self.wfile.write(head)
            sent = len(head)
            while size is None or sent < size:
                piece = chunk if size is None else chunk[:size - sent]
                self.wfile.write(piece)
                sent += len(piece)
        except OSError:
            pass  # the client gave up, as it should
        self.close_connection = True


class ControlHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        state = self.server.state
        if self.path == "/record":
            with state.lock:
                self.reply({"requests": list(state.requests)})
        elif self.path == "/held":
            with state.lock:
                self.reply({"held": list(state.held)})
        else:
            self.reply({"error": "unknown"}, 404)

    def do_POST(self):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            self.reply({"error": "bad json"}, 400)
            return
        if self.path == "/token":
            token, refresh = state.issue_token(body)
            self.reply({"token": token, "refresh_token": refresh})
        elif self.path == "/ticket":
            ticket = "tk" + "".join(secrets.choice(ALNUM) for _ in range(24))
            account = {"uid": str(body.get("uid", "")), "username": body.get("username"),
                       "nickname": body.get("nickname", ""), "admin": body.get("admin", 1),
                       "expires_in": body.get("expires_in", 7200)}
            if account["username"] is None:
                account["username"] = account["uid"]
            with state.lock:
                state.tickets[ticket] = account
            self.reply({"ticket": ticket})
        elif self.path == "/fault":
            fault = {"kind": body["kind"], "value": body.get("value"),
                     "times": int(body.get("times", 1)), "method": body.get("method")}
            with state.lock:
                state.faults.setdefault(body["endpoint"], []).append(fault)
            self.reply({})
        elif self.path == "/clear":
            with state.lock:
                state.faults.clear()
                if body.get("record"):
                    state.requests.clear()
            self.reply({})
        elif self.path == "/release":
            with state.lock:
                state.release.set()
                state.release = threading.Event()
            self.reply({})
        elif self.path == "/staging":
            with state.lock:
                state.staging = bool(body.get("on"))
            self.reply({})
        elif self.path == "/safebox":
            now = int(time.time())
            with state.lock:
                state.safeboxes[body["uuid"]] = safebox_record(
                    body["uuid"], body.get("sn", state.sn), str(body.get("uid", "")),
                    body.get("psd", ""), now, now)
            self.reply({})
        elif self.path == "/device":
            with state.lock:
                state.devices[body["sn"]] = {"sn": body["sn"], "name": body.get("name", ""),
                                             "uid": str(body.get("uid", ""))}
            self.reply({})
        elif self.path == "/m2m":
            with state.lock:
                state.m2m = body or None
            self.reply({})
        else:
            self.reply({"error": "unknown"}, 404)

    def reply(self, value, status=200):
        failed = saved_or_error(self.server.state)
        if failed is not None:
            status, value = 500, failed
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, handler, state, tls_context=None, kept=False):
        self.kept = kept and port == 0
        super().__init__(("127.0.0.1", port), handler)
        self.state = state
        if tls_context is not None:
            self.socket = tls_context.wrap_socket(self.socket, server_side=True,
                                                  do_handshake_on_connect=False)

    def server_bind(self):
        if not self.kept:
            super().server_bind()
            return
        # HTTPServer.server_bind with the port chosen below the ephemeral range.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        bind_below_ephemeral(self.socket, self.server_address[0])
        self.server_address = self.socket.getsockname()
        self.server_name, self.server_port = self.server_address[:2]

    def handle_error(self, request, client_address):
        pass  # broken handshakes and clients that hang up are part of the tests


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--settings", required=True,
                        help="the server's settings file (cloud apps, sign_format, token_prefix)")
    parser.add_argument("--tls-dir", required=True, help="folder of the test CA and leaf")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--sn", default="", help="the only device serial accepted")
    parser.add_argument("--record", default="", help="file that gets one JSON line a request")
    parser.add_argument("--state", default="",
                        help="file that keeps tokens, devices and keys across runs")
    parser.add_argument("--forever", action="store_true",
                        help="run until a signal instead of until standard input closes")
    args = parser.parse_args()

    try:
        state = State(read_settings(args.settings), args.sn, args.record)
    except (OSError, ValueError, RecursionError) as e:
        sys.exit(f"stand-in cloud: cannot use the settings file {args.settings}: {e}")
    if args.state:
        try:
            state.load(args.state)
        except StateError as e:
            sys.exit(f"stand-in cloud: {e}; the file is left as it is (mend it, or move it away "
                     "to start with no tokens)")
    try:
        ca, leaf, key = make_test_certs(args.tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(leaf, key)
    except (OSError, ssl.SSLError, subprocess.CalledProcessError) as e:
        sys.exit(f"stand-in cloud: cannot use its certificates in {args.tls_dir}: {e}; they are "
                 "its own test files: remove the folder for new ones")
    servers = []
    for port, handler, tls, what in ((args.port, CloudHandler, context, "--port"),
                                     (args.control_port, ControlHandler, None, "--control-port")):
        try:
            servers.append(Server(port, handler, state, tls, kept=bool(args.state)))
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                raise
            sys.exit(f"stand-in cloud: port {port} on 127.0.0.1 ({what}) is taken by another "
                     "program; stop that program, or free the port")
    api, control = servers
    for server in (api, control):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": api.server_address[1], "control_port": control.server_address[1],
                      "ca_file": ca}), flush=True)
    try:
        if args.forever:
            while True:
                signal.pause()
        else:
            sys.stdin.read()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
