"""Drives Debian's chromium headless through the DevTools protocol over a pipe
(--remote-debugging-pipe: file descriptors 3 and 4, JSON messages ended by a
NUL byte), with nothing but Python's standard library.

A Browser starts one chromium; each open() gives a Tab on a page file, with
what the page asked for (requests) and what went wrong (console errors,
uncaught exceptions) collected as they come."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import time


def find_chromium():
    """The browser's path, or None."""
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def missing_browser(test):
    """None when chromium is here; else the status `test` ends with, after
    saying why: 1 in CI (the environment variable CI set), which needs the
    browser, 77 (skipped) elsewhere."""
    if find_chromium():
        return None
    if os.environ.get("CI"):
        print(test + ": no chromium, which CI needs for these tests")
        return 1
    print(test + ": skipped: no chromium on this machine")
    return 77


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, width=1400, height=900):
        self.path = find_chromium()
        if not self.path:
            raise BrowserError("no chromium on this machine")
        self.profile = tempfile.mkdtemp(prefix="report-browser-")
        to_child, self.writer = os.pipe()
        self.reader, from_child = os.pipe()
        # The child's ends go to 3 and 4; moved high first, so that dup2 never
        # meets a descriptor it is copying.
        high_in = os.dup2(to_child, 40, inheritable=False)
        high_out = os.dup2(from_child, 41, inheritable=False)
        os.close(to_child)
        os.close(from_child)

        def place_pipes():
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)

        args = [self.path, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-default-browser-check", "--mute-audio",
                "--hide-scrollbars", "--window-size=%d,%d" % (width, height),
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")
        self.process = subprocess.Popen(args, preexec_fn=place_pipes, close_fds=False,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(high_in)
        os.close(high_out)
        self.width, self.height = width, height
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.call("Browser.getVersion")

    def close(self):
        try:
            self.call("Browser.close")
        except (BrowserError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.writer)
        os.close(self.reader)
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read_message(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.reader, 1 << 20)
            if not chunk:
                raise BrowserError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=60):
        """Sends a command and returns its result; events that come in the
        meantime are kept in self.events."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.writer, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise BrowserError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)
            if time.monotonic() > deadline:
                raise BrowserError("no answer to " + method)

    def open(self, path):
        """A new tab on the file at path, loaded."""
        return Tab(self, path)


class Tab:
    def __init__(self, browser, path):
        self.browser = browser
        self.url = "file://" + os.path.abspath(path)
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.target = target
        self.session = browser.call("Target.attachToTarget",
                                    {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Network", "Log"):
            self.call(domain + ".enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": browser.width, "height": browser.height, "deviceScaleFactor": 1,
                   "mobile": False})
        browser.events.clear()
        self.call("Page.navigate", {"url": self.url})
        self.wait_for("Page.loadEventFired")
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")

    def call(self, method, params=None):
        return self.browser.call(method, params, self.session)

    def close(self):
        self.browser.call("Target.closeTarget", {"targetId": self.target})

    def wait_for(self, method, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for e in self.mine():
                if e["method"] == method:
                    return e
            self.browser.call("Browser.getVersion")
            time.sleep(0.02)
        raise BrowserError("no " + method)

    def mine(self):
        return [e for e in self.browser.events if e.get("sessionId") == self.session]

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (a promise awaited)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise BrowserError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def frame(self):
        """Waits until the page has drawn what it was asked to draw."""
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")

    def requests(self):
        """Every request the page made beyond loading itself."""
        out = []
        for e in self.mine():
            if e["method"] == "Network.requestWillBeSent":
                url = e["params"]["request"]["url"]
                if url != self.url:
                    out.append(url)
        return out

    def problems(self):
        """Console errors and warnings, log entries of those levels, and
        uncaught exceptions, as text."""
        out = []
        for e in self.mine():
            p = e["params"]
            if e["method"] == "Runtime.exceptionThrown":
                out.append("exception: " + json.dumps(p["exceptionDetails"]))
            elif e["method"] == "Runtime.consoleAPICalled" and p["type"] in ("error", "warning",
                                                                              "assert"):
                out.append("console %s: %s" % (p["type"], json.dumps(p["args"])))
            elif e["method"] == "Log.entryAdded" and p["entry"]["level"] in ("error", "warning"):
                out.append("log: " + p["entry"]["text"])
        return out

    # Input, as a person gives it.

    def mouse(self, kind, x, y, button="none", buttons=0, modifiers=0, delta_y=0):
        params = {"type": kind, "x": x, "y": y, "button": button, "buttons": buttons,
                  "modifiers": modifiers, "clickCount": 1 if kind != "mouseMoved" else 0}
        if kind == "mouseWheel":
            params.update({"deltaX": 0, "deltaY": delta_y})
        self.call("Input.dispatchMouseEvent", params)

    def move(self, x, y):
        self.mouse("mouseMoved", x, y)

    def click(self, x, y):
        self.mouse("mouseMoved", x, y)
        self.mouse("mousePressed", x, y, "left", 1)
        self.mouse("mouseReleased", x, y, "left", 0)

    def wheel(self, x, y, delta_y, modifiers=0):
        self.mouse("mouseWheel", x, y, delta_y=delta_y, modifiers=modifiers)

    def drag(self, x0, y0, x1, y1, steps=5):
        self.mouse("mouseMoved", x0, y0)
        self.mouse("mousePressed", x0, y0, "left", 1)
        for k in range(1, steps + 1):
            self.mouse("mouseMoved", x0 + (x1 - x0) * k / steps, y0 + (y1 - y0) * k / steps,
                       "left", 1)
        self.mouse("mouseReleased", x1, y1, "left", 0)

    KEYS = {"ArrowLeft": 37, "ArrowRight": 39, "ArrowUp": 38, "ArrowDown": 40, "PageUp": 33,
            "PageDown": 34, "Home": 36, "End": 35, "Enter": 13}

    def key(self, key):
        if key in self.KEYS:
            params = {"key": key, "code": key, "windowsVirtualKeyCode": self.KEYS[key]}
            if key == "Enter":
                params["text"] = "\r"
        else:
            params = {"key": key, "text": key, "windowsVirtualKeyCode": ord(key.upper())}
        self.call("Input.dispatchKeyEvent", dict(params, type="keyDown"))
        self.call("Input.dispatchKeyEvent", dict(params, type="keyUp"))

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
