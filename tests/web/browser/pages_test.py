#!/usr/bin/python3
"""The pages in a real browser: headless chromium, driven through chromedriver by selenium, against
nolkweb serving the demo set our set writer makes.

What a user does is done on the page (catalogue, a weighted table, its chart, a suppressed cell, a
restricted set before and after login, a table made with the keyboard alone); what the page shows
is compared with the server's own answer to the same request and with the Tab control's cells for
the expression the server built (tabcells), number for number.

Exit 77 (ctest's skip) with the reason when chromium, chromedriver or selenium is missing.
NOLK_SHOTS=<folder> also saves screenshots at 100% and 200% zoom.
"""
import argparse
import http.cookiejar
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

ARGS = None
SKIP = 77

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def missing():
    for path in (CHROMIUM, DRIVER):
        if not os.access(path, os.X_OK):
            return path + " is not installed (Debian packages chromium and chromium-driver)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    return ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """nolkweb on a free port over the demo set, made fresh in a temporary folder."""

    USER, PASSWORD = "analyst", "a long test passphrase 7"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="nolk-pages-", dir=ARGS.work)
        demo = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "demo", "demo.set.txt")
        made = subprocess.run([ARGS.mkset, demo, os.path.join(self.dir, "set")], check=True,
                              capture_output=True, text=True)
        self.set_path = made.stdout.strip()
        accounts = os.path.join(self.dir, "accounts.txt")
        subprocess.run([ARGS.nolkweb, "--add-user", self.USER, "--accounts", accounts],
                       input=self.PASSWORD + "\n", check=True, capture_output=True, text=True)
        # A published design on the restricted set only: the page offers the choice there alone.
        design = os.path.join(self.dir, "person.dsn")
        with open(design, "w") as f:
            f.write("design PERSON\nweight PWEIGHT\nconfidence 90\n")
        self.port = free_port()
        config = {
            "listen": "127.0.0.1", "port": self.port, "accounts": accounts,
            "sets": [
                {"id": "demo", "path": self.set_path, "access": "public",
                 "label": "Household and Person Survey 2024, demo edition",
                 "rules": {"minimum": 10, "rounding": 0}},
                {"id": "demo-full", "path": self.set_path, "access": "restricted",
                 "label": "Household and Person Survey 2024, full edition",
                 "designs": {"main": {"path": design, "dat": "PERSON"}},
                 "rules": {"minimum": 0, "extracts": True, "free_selection": True}},
            ],
        }
        conf = os.path.join(self.dir, "web.conf")
        with open(conf, "w") as f:
            json.dump(config, f)
        self.log = open(os.path.join(self.dir, "nolkweb.log"), "w")
        self.proc = subprocess.Popen([ARGS.nolkweb, "--config", conf], stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.base = "http://127.0.0.1:%d" % self.port
        deadline = time.time() + 20
        while True:
            try:
                urllib.request.urlopen(self.base + "/api/session", timeout=2).read()
                break
            except (urllib.error.URLError, ConnectionError):
                if self.proc.poll() is not None or time.time() > deadline:
                    raise RuntimeError("nolkweb did not start: " + open(self.log.name).read())
                time.sleep(0.1)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    """The API through a session of its own (cookie and CSRF token), as the page uses it."""

    def __init__(self, base):
        self.base = base
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        self.csrf = self.get("/api/session")["csrf"]

    def get(self, path):
        with self.opener.open(self.base + path, timeout=30) as r:
            return json.load(r)

    def post(self, path, body):
        req = urllib.request.Request(self.base + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json", "X-CSRF-Token": self.csrf})
        with self.opener.open(req, timeout=30) as r:
            return json.load(r)

    def table(self, set_id, body):
        job = self.post("/api/sets/%s/tables" % set_id, dict(body, wait_ms=10000))
        while job["state"] == "running":
            time.sleep(0.1)
            job = self.get("/api/jobs/" + job["job"])
        assert job["state"] == "done", job
        return job["table"]


def tab_cells(set_path, dat, weight, selection, expression):
    """The numbers the Tab control gives for an expression, in the order it raises them."""
    out = subprocess.run([ARGS.tabcells, set_path, dat, weight, selection, expression],
                         capture_output=True, text=True, timeout=60)
    if out.returncode:
        raise AssertionError("tabcells failed: " + out.stderr)
    events = [json.loads(line) for line in out.stdout.splitlines() if line]
    return [e["number"] for e in events if "number" in e]


def server_numbers(table):
    """The server's cells in row-major order: numbers, and None for a suppressed cell."""
    out = []
    for page in table["cells"]:
        for row in page:
            for cell in row:
                out.append(None if cell.get("suppressed") else cell.get("value"))
    return out


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        cls.server = Server()
        options = webdriver.ChromeOptions()
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
                  "--disable-dev-shm-usage", "--lang=en-US"):
            options.add_argument(a)
        options.binary_location = CHROMIUM
        cls.downloads = os.path.join(cls.server.dir, "downloads")
        options.add_experimental_option("prefs", {"download.default_directory": cls.downloads})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        cls.driver.implicitly_wait(0)
        cls.shots = os.environ.get("NOLK_SHOTS", "")

    @classmethod
    def tearDownClass(cls):
        # Scripts that failed on the page are a fault even when every check passed.
        errors = [e for e in cls.driver.get_log("browser")
                  if e["level"] == "SEVERE" and "Failed to load resource" not in e["message"]]
        cls.driver.quit()
        cls.server.stop()
        if errors:
            raise AssertionError("script errors on the page: %s" % errors)

    # -- helpers

    def wait(self, what, timeout=20):
        from selenium.common.exceptions import TimeoutException
        from selenium.webdriver.support.ui import WebDriverWait
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(lambda d: what(d))
        except TimeoutException:
            shot = os.path.join(ARGS.work, "timeout-%s.png" % self.id().split(".")[-1])
            self.driver.save_screenshot(shot)
            self.fail("waited %ds in vain; the page says %r (screenshot %s)"
                      % (timeout, self.driver.find_element("tag name", "main").text[:600], shot))

    def by_id(self, id_):
        return self.driver.find_element("id", id_)

    def visible_text(self, id_):
        e = self.by_id(id_)
        return e.text if e.is_displayed() else ""

    def open(self, fragment):
        # A fresh page each time: a change of fragment alone would keep the last test's state.
        self.driver.get("about:blank")
        self.driver.get(self.server.base + "/" + fragment)

    def shoot(self, name, target=None):
        """Screenshots at 100% and 200% zoom, the element `target` (a CSS selector) in view."""
        if not self.shots:
            return
        os.makedirs(self.shots, exist_ok=True)
        d = self.driver
        scroll = ("const e = document.querySelector(arguments[0]);"
                  "if (e) e.scrollIntoView({block: 'start'});")
        if target:
            d.execute_script(scroll, target)
        d.save_screenshot(os.path.join(self.shots, name + "-100.png"))
        # 200%: the same window with half as many CSS pixels, each drawn twice as large.
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                          {"width": 640, "height": 450, "deviceScaleFactor": 2, "mobile": False})
        time.sleep(0.3)
        if target:
            d.execute_script(scroll, target)
        d.save_screenshot(os.path.join(self.shots, name + "-200.png"))
        d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        time.sleep(0.2)

    def choose(self, select_id, value):
        from selenium.webdriver.support.ui import Select
        Select(self.by_id(select_id)).select_by_value(value)

    def build(self, rows, cols, weight="", selection=""):
        """Puts fields in rows and columns, the weight and selection, and makes the table."""
        self.use_dat("PERSON", rows[0])
        for where, names in (("rows", rows), ("cols", cols)):
            for name in names:
                self.choose("tb-var", name)
                self.choose("tb-where", where)
                self.by_id("tb-add").click()
        self.choose("tb-weight", weight)
        sel = self.by_id("tb-selection")
        sel.clear()
        sel.send_keys(selection)
        self.by_id("tb-build").click()
        self.wait_table()

    def use_dat(self, dat, field):
        """Waits for the set, chooses the dat, and waits until its fields are offered."""
        self.wait(lambda d: d.find_elements("css selector", '#dat option[value="%s"]' % dat))
        if self.by_id("dat").get_attribute("value") != dat:
            self.choose("dat", dat)
        self.wait(lambda d: d.find_elements("css selector", '#tb-var option[value="%s"]' % field))

    def wait_table(self):
        self.wait(lambda d: d.find_elements("css selector", "#result-table td") and
                  self.by_id("tb-build").is_enabled())

    def page_cells(self):
        """Every data cell of the table on the page, row-major: a number, or None when suppressed."""
        cells = self.driver.execute_script("""
            return [...document.querySelectorAll('#result-table td[data-col]')].map(td => ({
              value: td.dataset.value === undefined ? null : Number(td.dataset.value),
              suppressed: td.dataset.suppressed === 'true', text: td.textContent,
              error: td.dataset.error === undefined ? null : Number(td.dataset.error)}));""")
        return cells

    def request(self, rows, cols, weight="", selection=""):
        return {"dat": "PERSON", "rows": rows, "columns": cols, "pages": [], "statistic": "count",
                "totals": True, "selection": selection, "weight": weight}

    # -- the tests

    def test_a_catalogue_lists_every_set_with_its_label_dats_and_records(self):
        self.open("#/")
        want = Client(self.server.base).get("/api/catalogue")["sets"]
        self.wait(lambda d: len(d.find_elements("css selector", "#catalogue tbody tr")) == len(want))
        for s in want:
            row = self.driver.find_element("css selector", '#catalogue tr[data-set="%s"]' % s["id"])
            text = row.text
            self.assertIn(s["label"], text)
            for d in s.get("dats", []):
                self.assertIn(d["name"], text)
            if s.get("dats"):
                total = sum(d["records"] for d in s["dats"])
                self.assertIn("{:,}".format(total), text)
        self.shoot("catalogue")
        # Opening a set is a link from its row.
        self.driver.find_element("css selector", '#catalogue tr[data-set="demo"] a').click()
        self.wait(lambda d: self.visible_text("set-title") == want[0]["label"])

    def test_b_weighted_table_equals_the_server_and_the_tab_control_and_is_charted(self):
        self.open("#/set/demo/table")
        self.build(["EDUC"], ["SEX"], weight="PWEIGHT")
        page = self.page_cells()
        table = Client(self.server.base).table("demo", self.request(["EDUC"], ["SEX"], "PWEIGHT"))
        served = server_numbers(table)
        self.assertEqual(len(page), len(served))
        self.assertEqual([c["value"] for c in page], served)
        self.assertNotIn(None, served, "this table's cells are all large enough to be shown")
        tab = tab_cells(self.server.set_path, "PERSON", "PWEIGHT", "", table["expression"])
        self.assertEqual(served, tab)
        # Weighted: the total is not the number of persons.
        self.assertNotEqual(served[0], 20480)
        self.assertFalse(self.by_id("work").is_displayed(), "the progress box is gone once the table is done")
        self.assertEqual(self.visible_text("result-status"), "Weighted by PWEIGHT.")
        self.assertFalse(self.by_id("tb-design-box").is_displayed(), "the public set has no design")

        # The chart: bars drawn in the first series' colour, in a canvas that is not blank.
        painted = self.driver.execute_script("""
            const c = document.getElementById('chart');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let bar = 0, ink = 0;
            for (let i = 0; i < d.length; i += 4) {
              if (d[i + 3] > 0) ink++;
              if (Math.abs(d[i] - 11) < 8 && Math.abs(d[i + 1] - 87) < 8 && Math.abs(d[i + 2] - 164) < 8) bar++;
            }
            return {bar, ink, w: c.width, h: c.height};""")
        self.assertGreater(painted["w"], 100)
        self.assertGreater(painted["bar"], 500, painted)
        self.shoot("builder", "#part-table")
        self.shoot("table-and-chart", "#result")

    def test_c_a_suppressed_cell_is_shown_as_suppressed_never_as_a_number(self):
        self.open("#/set/demo/table")
        self.build(["RELATE"], ["EDUC"], selection="SEX=2")
        page = self.page_cells()
        table = Client(self.server.base).table("demo", self.request(["RELATE"], ["EDUC"], "", "SEX=2"))
        served = server_numbers(table)
        self.assertEqual([None if c["suppressed"] else c["value"] for c in page], served)
        suppressed = [c for c in page if c["suppressed"]]
        self.assertTrue(suppressed, "women not related to the head with no education are fewer than 10")
        for c in suppressed:
            self.assertIsNone(c["value"])
            self.assertFalse(any(ch.isdigit() for ch in c["text"]), c["text"])
        note = self.by_id("note-suppressed").text
        self.assertIn("Suppressed", note)
        # The download the page links to keeps the cell suppressed too.
        csv = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(document.getElementById('dl-csv').href).then(r => r.text()).then(done, e => done('failed: ' + e));""")
        self.assertIn("..", csv)
        self.shoot("suppressed", "#result")
        # A public set takes no extracts, and says so.
        self.by_id("tab-extract").click()
        self.wait(lambda d: self.visible_text("extract-refused") == "This set does not allow extracts.")
        self.assertFalse(self.by_id("extract").is_displayed())

    def test_d_a_restricted_set_is_refused_without_login_and_opens_after_it(self):
        self.open("#/set/demo-full/table")
        self.wait(lambda d: self.visible_text("message"))
        # The page says what the server says, in its words.
        try:
            Client(self.server.base).get("/api/sets/demo-full")
            self.fail("the restricted set opened without a login")
        except urllib.error.HTTPError as e:
            self.assertEqual(e.code, 401)
            refusal = json.load(e)["error"]["message"]
        self.assertEqual(self.visible_text("message"), refusal)
        self.assertEqual(self.by_id("login-why").text, refusal)
        self.assertTrue(self.by_id("login").get_attribute("open") is not None)
        self.assertFalse(self.by_id("set-body").is_displayed())
        self.shoot("refusal")
        # Without a login the refusal stays on the page, and Log in in the header asks again.
        self.by_id("login-cancel").click()
        self.assertEqual(self.visible_text("message"), refusal)
        self.assertFalse(self.by_id("set-body").is_displayed())
        self.shoot("refusal-message")
        self.by_id("login-open").click()
        # A wrong password is refused in words and the dialog stays.
        self.by_id("login-user").send_keys(self.server.USER)
        self.by_id("login-pass").send_keys("wrong")
        self.by_id("login-go").click()
        self.wait(lambda d: self.by_id("login-error").text)
        self.assertIn("Wrong user name or password", self.by_id("login-error").text)
        self.by_id("login-pass").send_keys(self.server.PASSWORD)
        self.by_id("login-go").click()
        self.wait(lambda d: self.visible_text("set-title") == "Household and Person Survey 2024, full edition")
        self.assertIn(self.server.USER, self.by_id("account-name").text)
        # The full edition shows cells the public one suppresses, and offers its design with the
        # dat the design belongs to only.
        self.use_dat("HOUSEHLD", "REGION")
        self.assertFalse(self.by_id("tb-design-box").is_displayed())
        self.use_dat("PERSON", "RELATE")
        self.assertTrue(self.by_id("tb-design-box").is_displayed())
        self.assertEqual(self.by_id("tb-design").get_attribute("value"), "main")
        self.by_id("tb-err-se").click()
        self.build(["RELATE"], ["EDUC"], selection="SEX=2")
        status = self.visible_text("result-status")
        self.assertIn("design main", status)
        # Every cell shown, each the Tab control's for the expression the page names: the design
        # weights by PWEIGHT, and each estimate is followed by its standard error (the design has
        # no strata or clusters, so its errors are those of the weighted records).
        page = self.page_cells()
        expression = self.by_id("result-expression").text
        self.assertIn("se(#)", expression)
        self.assertFalse([c for c in page if c["suppressed"]])
        tab = tab_cells(self.server.set_path, "PERSON", "PWEIGHT", "SEX=2", expression)
        self.assertEqual([c["value"] for c in page], tab[0::2])
        self.assertEqual([c["error"] for c in page], tab[1::2])
        self.assertTrue(all("±" in c["text"] for c in page))
        self.assertIn("Standard errors from", self.by_id("result-notes").text)
        self.shoot("errors", "#result-table")
        # Without disclosure control the number of records selected is given: the unweighted total.
        unweighted = tab_cells(self.server.set_path, "PERSON", "", "SEX=2", "#+RELATE,#+EDUC/zeros")
        self.assertIn("{:,} records selected by SEX=2".format(int(unweighted[0])), status)
        # An extract where the set allows it: the file the page downloads holds what it says.
        self.by_id("tab-extract").click()
        for name in ("SEX", "AGE"):
            self.driver.find_element("css selector", '#ex-fields input[value="%s"]' % name).click()
        self.by_id("ex-selection").send_keys("SEX=2")
        self.by_id("ex-go").click()
        self.wait(lambda d: self.visible_text("message").startswith("The extract holds"))
        path = os.path.join(self.downloads, "demo-full-PERSON-extract.csv")
        self.wait(lambda d: os.path.exists(path))
        with open(path) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "SEX,AGE")
        self.assertTrue(all(line.startswith("2,") for line in lines[1:]))
        self.assertIn("{:,} records".format(len(lines) - 1), self.visible_text("message"))
        self.by_id("logout").click()
        self.wait(lambda d: self.by_id("login-open").is_displayed())

    def test_e_a_table_is_made_with_the_keyboard_alone(self):
        from selenium.webdriver.common.keys import Keys
        self.open("#/set/demo/table")
        self.wait(lambda d: d.find_elements("css selector", "#tb-var option"))
        d = self.driver
        d.find_element("tag name", "body").click()

        from selenium.webdriver.common.action_chains import ActionChains

        def tab_to(id_, limit=80):
            for _ in range(limit):
                ActionChains(d).send_keys(Keys.TAB).perform()
                if d.execute_script("return document.activeElement.id") == id_:
                    return d.switch_to.active_element
            self.fail("Tab never reached #" + id_)

        def pick(id_, value):
            # A closed select takes arrow keys: Home, then down to the option asked for.
            e = tab_to(id_)
            options = d.execute_script("return [...arguments[0].options].map(o => o.value)", e)
            e.send_keys(Keys.HOME + Keys.ARROW_DOWN * options.index(value))
            self.assertEqual(e.get_attribute("value"), value)

        def focus_ring(e):
            return d.execute_script("const s = getComputedStyle(arguments[0]);"
                                    "return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0;", e)

        pick("dat", "PERSON")
        self.wait(lambda d: d.find_elements("css selector", '#tb-var option[value="MARSTAT"]'))
        pick("tb-var", "SEX")
        pick("tb-where", "rows")
        add = tab_to("tb-add")
        self.assertTrue(focus_ring(add), "the focused button shows where the focus is")
        add.send_keys(Keys.ENTER)
        pick("tb-var", "MARSTAT")
        pick("tb-where", "cols")
        tab_to("tb-add").send_keys(Keys.ENTER)
        pick("tb-weight", "PWEIGHT")
        tab_to("tb-build").send_keys(Keys.ENTER)
        self.wait_table()
        page = self.page_cells()
        table = Client(self.server.base).table("demo", self.request(["SEX"], ["MARSTAT"], "PWEIGHT"))
        self.assertEqual([None if c["suppressed"] else c["value"] for c in page], server_numbers(table))
        self.assertEqual(len(page), 3 * 6)

    def test_f_at_200_percent_zoom_no_page_needs_scrolling_sideways(self):
        d = self.driver
        wide = "return document.documentElement.scrollWidth - document.documentElement.clientWidth;"
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                          {"width": 640, "height": 450, "deviceScaleFactor": 2, "mobile": False})
        try:
            self.open("#/")
            self.wait(lambda _: d.find_elements("css selector", "#catalogue tbody tr"))
            self.assertLessEqual(d.execute_script(wide), 0, "the catalogue is wider than the window")
            self.open("#/set/demo/table")
            self.build(["EDUC"], ["SEX"], weight="PWEIGHT")
            self.assertLessEqual(d.execute_script(wide), 0, "the table builder is wider than the window")
            # The grouping of codes, open, with its codes listed.
            self.by_id("rc-open").click()
            self.choose("rc-field", "EDUC")
            self.wait(lambda _: d.find_elements("css selector", '#rc-codes input[value="4"]'))
            self.assertLessEqual(d.execute_script(wide), 0, "the grouping of codes is wider than the window")
            # Every label of the builder is whole: none is cut by its box.
            cut = d.execute_script("""
                return [...document.querySelectorAll('#builder label, #builder legend, #builder button')]
                  .filter(e => e.scrollWidth > e.clientWidth + 1).map(e => e.textContent.trim());""")
            self.assertEqual(cut, [])
        finally:
            d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_g_slow_work_shows_progress_and_cancel_stops_it(self):
        d = self.driver
        self.open("#/set/demo/table")
        self.use_dat("PERSON", "EDUC")
        for name, where in (("EDUC", "rows"), ("SEX", "cols")):
            self.choose("tb-var", name)
            self.choose("tb-where", where)
            self.by_id("tb-add").click()
        # A slow line: every answer takes seconds, so the work is seen while it runs (longer
        # while screenshots are taken, which take their time before Cancel is pressed).
        d.execute_cdp_cmd("Network.enable", {})
        d.execute_cdp_cmd("Network.emulateNetworkConditions",
                          {"offline": False, "latency": 4000 if self.shots else 2000,
                           "downloadThroughput": -1, "uploadThroughput": -1})
        try:
            self.by_id("tb-build").click()
            self.wait(lambda _: self.by_id("work").is_displayed(), timeout=5)
            self.assertIn("Making the table", self.by_id("work-text").text)
            self.shoot("progress", "#work")
            self.by_id("work-cancel").click()
            self.wait(lambda _: self.visible_text("message").startswith("Cancelled"), timeout=15)
        finally:
            d.execute_cdp_cmd("Network.emulateNetworkConditions",
                              {"offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        self.assertFalse(self.by_id("work").is_displayed())
        self.assertFalse(self.by_id("result").is_displayed(), "a cancelled table is not shown")
        self.assertTrue(self.by_id("tb-build").is_enabled())

    def test_h_errors_are_shown_and_drawn_and_a_suppressed_cell_never_shows_a_number(self):
        # The table view on an answer of the published shape with errors (which the server gives
        # once it computes them) and a suppressed cell that wrongly carries a number.
        d = self.driver
        self.open("#/")
        self.wait(lambda _: d.find_elements("css selector", "#catalogue tbody tr"))
        got = d.execute_script("""
            const cell = (v, se) => ({value: v, text: v.toLocaleString('en-US'), se});
            const t = {pages: [{labels: []}], rows: [{labels: ['A']}, {labels: ['B']}],
                       columns: [{labels: ['X']}, {labels: ['Y']}], row_titles: ['R'], column_titles: ['C'],
                       cells: [[[cell(400, 50), cell(300, 40)],
                                [{suppressed: true, value: 7, text: '7'}, cell(500, 60)]]]};
            const box = document.createElement('div'), notes = document.createElement('div');
            const canvas = document.createElement('canvas');
            const holder = document.createElement('div');
            holder.style.width = '600px';
            holder.append(box, notes, canvas);
            document.body.append(holder);
            TableView.render(t, box, notes);
            const note = TableView.drawChart(t, 0, canvas);
            const tds = [...box.querySelectorAll('td[data-col]')].map(td => td.textContent);
            // Error bars are drawn in the ink colour over the bars.
            const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            let ink = 0;
            for (let i = 0; i < px.length; i += 4)
              if (px[i] < 40 && px[i + 1] < 40 && px[i + 2] < 50 && px[i + 3] > 200) ink++;
            holder.remove();
            return {tds, note, ink, notes: notes.textContent};""")
        self.assertEqual(got["tds"][0], "400± 50.0")
        self.assertFalse(any(ch.isdigit() for ch in got["tds"][2]), got["tds"][2])
        self.assertIn("standard error", got["notes"])
        self.assertIn("Error bars show plus and minus one standard error", got["note"])
        self.assertGreater(got["ink"], 30, "error bars are drawn")

    def test_i_grouped_codes_make_a_table_by_keyboard_and_a_stata_extract_downloads(self):
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.common.action_chains import ActionChains
        d = self.driver
        self.open("#/set/demo/table")
        self.use_dat("PERSON", "EDUC")
        # The grouping opens from its summary, with the keyboard.
        focus = lambda id_: (d.execute_script("document.getElementById(arguments[0]).focus()", id_),
                             d.switch_to.active_element)[1]
        focus("rc-open").send_keys(Keys.ENTER)
        self.assertTrue(self.by_id("rc-field").is_displayed())
        self.wait(lambda _: d.find_elements("css selector", '#rc-field option[value="EDUC"]'))
        self.choose("rc-field", "EDUC")
        self.wait(lambda _: d.find_elements("css selector", '#rc-codes input[value="4"]'))

        def tick(code):
            # A code's box is reached by Tab from the field's list and ticked with the space bar.
            focus("rc-field")
            for _ in range(20):
                ActionChains(d).send_keys(Keys.TAB).perform()
                if d.execute_script("return document.activeElement.value") == code:
                    ActionChains(d).send_keys(Keys.SPACE).perform()
                    return
            self.fail("Tab never reached the box of code " + code)

        # Two overlapping groups, made with the keyboard: "Up to lower secondary" and "Secondary".
        for codes, label in ((("0", "1", "2"), "Up to lower secondary"), (("2", "3"), "Secondary")):
            for code in codes:
                tick(code)
            focus("rc-group-label").send_keys(label)
            focus("rc-add-group").send_keys(Keys.ENTER)
        self.assertEqual(len(d.find_elements("css selector", "#rc-groups li:not(.empty)")), 2)
        self.shoot("recode-groups", "#rc-groups-h")
        # A name that is a field's is refused in words.
        focus("rc-name").send_keys("SEX")
        focus("rc-save").send_keys(Keys.ENTER)
        self.assertIn("is the name of a field", self.visible_text("message"))
        name = focus("rc-name")
        name.clear()
        name.send_keys("EDUC2")
        focus("rc-save").send_keys(Keys.ENTER)
        self.wait(lambda _: self.by_id("tb-var").get_attribute("value") == "EDUC2")
        self.shoot("recode", "#rc")
        self.choose("tb-where", "rows")
        self.by_id("tb-add").click()
        self.choose("tb-var", "SEX")
        self.choose("tb-where", "cols")
        self.by_id("tb-add").click()
        self.choose("tb-weight", "")
        self.by_id("tb-build").click()
        self.wait_table()
        self.shoot("recode-table", "#result-table")
        head = [th.text for th in d.find_elements("css selector", "#result-table tbody th[scope=row]")]
        self.assertEqual(head, ["Total", "Up to lower secondary", "Secondary"])
        page = self.page_cells()
        groups = [{"codes": ["0", "1", "2"], "label": "Up to lower secondary"}, {"codes": ["2", "3"], "label": "Secondary"}]
        body = self.request(["EDUC2"], ["SEX"])
        body["recodes"] = [{"name": "EDUC2", "field": "EDUC", "label": "Highest level of education, grouped",
                            "groups": groups}]
        table = Client(self.server.base).table("demo", body)
        self.assertEqual([None if c["suppressed"] else c["value"] for c in page], server_numbers(table))
        # Each group shown is the sum of its codes' counts as the Tab control gives them.
        plain = tab_cells(self.server.set_path, "PERSON", "", "", "#+EDUC,#+SEX/zeros")
        for g, group in enumerate(groups, start=1):
            for c in range(3):
                cell = page[g * 3 + c]
                if not cell["suppressed"]:
                    self.assertEqual(cell["value"], sum(plain[(1 + int(k)) * 3 + c] for k in group["codes"]))

        # A Stata extract of the full edition, as a logged-in user downloads it.
        self.open("#/set/demo-full/extract")
        self.wait(lambda _: self.by_id("login").get_attribute("open") is not None)
        self.by_id("login-user").send_keys(self.server.USER)
        self.by_id("login-pass").send_keys(self.server.PASSWORD)
        self.by_id("login-go").click()
        self.wait(lambda _: d.find_elements("css selector", '#dat option[value="PERSON"]'))
        self.choose("dat", "PERSON")
        self.wait(lambda _: d.find_elements("css selector", '#ex-fields input[value="EDUC"]'))
        for field in ("SEX", "EDUC"):
            d.find_element("css selector", '#ex-fields input[value="%s"]' % field).click()
        self.by_id("ex-selection").send_keys("SEX=2")
        d.find_element("css selector", 'input[name="ex-format"][value="dta"]').click()
        self.by_id("ex-go").click()
        self.wait(lambda _: self.visible_text("message").startswith("The extract holds"))
        path = os.path.join(self.downloads, "demo-full-PERSON-extract.dta")
        self.wait(lambda _: os.path.exists(path))
        read = subprocess.run(["/usr/bin/python3", "-c",
                               "import sys, pandas\n"
                               "df = pandas.read_stata(sys.argv[1], convert_categoricals=False)\n"
                               "print(list(df.columns), len(df), sorted(set(df['SEX'])), sorted(set(df['EDUC'])))",
                               path], capture_output=True, text=True, timeout=60)
        self.assertEqual(read.returncode, 0, read.stderr)
        females = tab_cells(self.server.set_path, "PERSON", "", "SEX=2", "#+SEX,#/zeros")[0]
        self.assertEqual(read.stdout.strip(), "['SEX', 'EDUC'] %d [2.0] [0.0, 1.0, 2.0, 3.0, 4.0]" % females)
        self.assertIn("{:,} records".format(int(females)), self.visible_text("message"))
        self.by_id("logout").click()
        self.wait(lambda _: self.by_id("login-open").is_displayed())


def main():
    global ARGS
    p = argparse.ArgumentParser()
    for a in ("--nolkweb", "--mkset", "--tabcells", "--work"):
        p.add_argument(a, required=True)
    ARGS, rest = p.parse_known_args()
    why = missing()
    if why:
        print("SKIPPED: " + why)
        return SKIP
    os.makedirs(ARGS.work, exist_ok=True)
    prog = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
