// The views: the catalogue, a set's outline and documents, its fields and codes, the table and the
// extract. Each loads what it shows from the API and says in words what went wrong when it cannot.
"use strict";

const Views = (() => {
  const {$, el, clear, say, words, number} = UI;

  // The set on screen: its description, and the chosen dat's fields.
  const state = {set: null, dat: "", fields: [], job: null, table: null};

  // A refusal for want of a login opens the login dialog; every refusal is shown in words.
  function refused(err, retry) {
    say(words(err));
    if (err && err.code === "login_required" && retry) Login.ask(words(err), retry);
  }

  // ---- Catalogue

  async function catalogue() {
    UI.show("view-catalogue", "view");
    document.title = "Published sets";
    const status = $("catalogue-status");
    status.textContent = "Loading the catalogue…";
    const body = clear($("catalogue").tBodies[0]);
    let data;
    try {
      data = await API.catalogue();
    } catch (e) {
      status.textContent = "";
      refused(e);
      return;
    }
    for (const s of data.sets) {
      const dats = s.dats || [];
      const records = dats.reduce((n, d) => n + (d.records || 0), 0);
      const access = s.access === "restricted"
        ? (s.allowed ? "Restricted (you may open it)" : "Restricted: log in to open it") : "Public";
      body.append(el("tr", {"data-set": s.id},
        el("th", {scope: "row"}, el("a", {href: "#/set/" + encodeURIComponent(s.id), class: "open-set"}, s.id)),
        el("td", {}, s.label || ""),
        el("td", {}, dats.length ? dats.map((d) => d.name + (d.label ? " (" + d.label + ")" : "")).join(", ")
                                 : "Not listed until you log in"),
        el("td", {class: "num"}, dats.length ? number(records) : ""),
        el("td", {}, access)));
    }
    status.textContent = data.sets.length === 1 ? "One set." : data.sets.length + " sets.";
  }

  // ---- A set

  async function openSet(id, part) {
    UI.show("view-set", "view");
    if (!state.set || state.set.id !== id) {
      state.set = null;
      $("set-body").hidden = true;
      $("set-title").textContent = id;
      $("set-sub").textContent = "Loading…";
      let s;
      try {
        s = await API.set(id);
      } catch (e) {
        $("set-sub").textContent = "";
        refused(e, () => openSet(id, part));
        return;
      }
      state.set = s;
      $("set-body").hidden = false;
      $("set-title").textContent = s.label || s.id;
      $("set-sub").textContent = s.id + (s.access === "restricted" ? ", restricted" : ", public");
      document.title = s.label || s.id;
      const dat = $("dat");
      clear(dat);
      for (const d of s.dats) {
        dat.append(el("option", {value: d.name},
                      d.name + (d.label ? ": " + d.label : "") + " (" + number(d.records) + " records)"));
      }
      await chooseDat(s.dats.length ? s.dats[0].name : "");
      loadOutline();
    }
    for (const a of document.querySelectorAll(".tabs a")) {
      a.href = "#/set/" + encodeURIComponent(id) + "/" + a.dataset.part;
      if (a.dataset.part === part) a.setAttribute("aria-current", "page");
      else a.removeAttribute("aria-current");
    }
    UI.show("part-" + part, "part");
    // The outline and documents are the set's, not a dat's.
    document.querySelector(".dat-choice").hidden = part === "outline";
  }

  async function chooseDat(name) {
    state.dat = name;
    state.fields = [];
    if (!name) return;
    let fields = [];
    try {
      fields = (await API.fields(state.set.id, name)).fields;
    } catch (e) {
      refused(e);
    }
    if (state.dat !== name) return;  // another dat was chosen meanwhile
    state.fields = fields;
    const s = state.set;
    const d = s.dats.find((x) => x.name === name) || {};
    const rules = s.rules || {};
    const byName = new Map(state.fields.map((f) => [f.name, f]));
    const named = (n) => ({name: n, label: (byName.get(n) || {}).label || ""});
    // A design named with its dat is offered with that dat only.
    const designs = (s.designs || []).map((x) => (typeof x === "string" ? {name: x} : x))
      .filter((x) => !x.dat || x.dat.toUpperCase() === name.toUpperCase());
    const tabulable = state.fields.filter((f) => f.tabulable !== false && !f.weight && (f.key || f.codes > 0));
    Builder.setDat({
      fields: tabulable,
      weights: (d.weights || []).map(named),
      numeric: state.fields.filter((f) => f.numeric && !f.weight),
      designs: designs.map((x) => ({name: x.name, label: x.label || ""})),
      freeSelection: !!rules.free_selection,
      perDimension: 2,
    });
    Recodes.setDat(s.id, name, tabulable.filter((f) => f.key && f.codes > 0));
    showFields(state.fields);
    extractForm();
    $("result").hidden = true;
  }

  // ---- Outline and documents

  async function loadOutline() {
    const nav = clear($("outline"));
    const s = state.set;
    let items = [];
    try {
      items = (await API.outline(s.id)).outline || [];
    } catch (e) {
      nav.append(el("p", {}, "The outline cannot be shown: " + words(e)));
    }
    // Levels become nested lists.
    const root = el("ul");
    const stack = [{level: 0, list: root}];
    for (const it of items) {
      const level = Math.max(1, it.level || 1);
      while (stack.length > 1 && stack[stack.length - 1].level >= level) stack.pop();
      let parent = stack[stack.length - 1];
      while (parent.level < level - 1) {  // a level skipped: an empty one between
        const ul = el("ul");
        parent.list.append(el("li", {}, ul));
        parent = {level: parent.level + 1, list: ul};
        stack.push(parent);
      }
      // Entries are padded and hold a tab before the name of what they stand for.
      const text = String(it.text || "").replace(/\s+/g, " ").trim();
      const li = el("li", {},
        it.document !== undefined && it.document !== null
          ? el("button", {type: "button", class: "link", onclick: () => showDocument(it.document, it.line)}, text)
          : el("span", {}, text));
      parent.list.append(li);
      const ul = el("ul");
      li.append(ul);
      stack.push({level, list: ul});
    }
    if (items.length) nav.append(el("h3", {}, "Outline"), root);
    const docs = s.documents || [];
    if (docs.length) {
      nav.append(el("h3", {}, "Documents"),
        el("ul", {}, docs.map((d) => el("li", {},
          el("button", {type: "button", class: "link", onclick: () => showDocument(d.index, 1)},
             (d.label || d.name) + " (" + number(d.lines) + " lines)")))));
    }
    if (!items.length && !docs.length) nav.append(el("p", {}, "This set has no outline or documents."));
  }

  async function showDocument(index, line) {
    const box = clear($("document"));
    box.append("Loading the document…");
    const from = Math.max(1, (line || 1) - 20);
    try {
      const d = await API.document(state.set.id, index, from, 1000);
      clear(box);
      box.append(el("h3", {}, (d.label || d.name) + (d.from > 1 ? ", from line " + d.from : "")));
      d.text.forEach((t, i) => {
        const n = d.from + i;
        box.append(el("span", {id: "line-" + n, class: n === line ? "hit" : null},
                      n === line ? el("mark", {}, t) : t), "\n");
      });
      box.focus();
      const target = document.getElementById("line-" + line);
      if (target) target.scrollIntoView({block: "center"});
    } catch (e) {
      clear(box);
      refused(e);
    }
  }

  async function searchDocuments(q) {
    const out = clear($("doc-hits"));
    if (!q) return;
    try {
      const hits = (await API.search(state.set.id, q, "documents")).hits;
      out.append(el("p", {}, hits.length ? hits.length + " lines found." : "No line holds these words."));
      out.append(el("ul", {}, hits.map((h) => el("li", {},
        el("button", {type: "button", class: "link", onclick: () => showDocument(h.document, h.line)},
           "Line " + h.line + ": " + h.text)))));
    } catch (e) {
      refused(e);
    }
  }

  // ---- Fields and codes

  function showFields(list) {
    const body = clear($("fields").tBodies[0]);
    for (const f of list) {
      const kind = [f.key ? "key" : "", f.codes ? number(f.codes) + " codes" : "",
                    f.numeric ? "numeric" : "", f.weight ? "weight" : "",
                    f.tabulable === false ? "not for tables" : ""].filter(Boolean).join(", ");
      body.append(el("tr", {},
        el("th", {scope: "row"}, f.codes
          ? el("button", {type: "button", class: "link", "aria-label": "Codes of " + f.name,
                          onclick: () => showCodes(f)}, f.name)
          : f.name),
        el("td", {}, f.label || ""), el("td", {}, kind)));
    }
    $("fields-status").textContent = list.length === 1 ? "One field." : list.length + " fields.";
  }

  async function searchFields(q) {
    try {
      const list = (await API.fields(state.set.id, state.dat, q)).fields;
      showFields(list);
      if (!list.length) $("fields-status").textContent = "No field's name or label holds \"" + q + "\".";
    } catch (e) {
      refused(e);
    }
  }

  async function showCodes(f, q) {
    const box = $("codes");
    let c;
    try {
      c = await API.codes(state.set.id, state.dat, f.name, q);
    } catch (e) {
      refused(e);
      return;
    }
    clear(box);
    const title = "Codes of " + f.name + (f.label ? ": " + f.label : "");
    box.append(el("h3", {tabindex: "-1", id: "codes-title"}, title));
    const input = el("input", {type: "search", id: "codes-q", value: q || ""});
    box.append(el("form", {class: "inline", role: "search",
                           onsubmit: (e) => { e.preventDefault(); showCodes(f, input.value.trim()); }},
      el("label", {for: "codes-q"}, "Search the codes' labels"), input,
      el("button", {type: "submit"}, "Search")));
    if (!c.codes.length) {
      box.append(el("p", {role: "status"}, q ? "No code or label holds \"" + q + "\"." : "This field has no codes."));
    } else {
      box.append(el("table", {class: "grid"},
        el("caption", {class: "sr-only"}, title),
        el("thead", {}, el("tr", {}, el("th", {scope: "col"}, "Code"), el("th", {scope: "col"}, "Label"))),
        el("tbody", {}, c.codes.map((x) => el("tr", {}, el("td", {}, x.code), el("td", {}, x.label || ""))))));
    }
    if (c.total > c.codes.length) {
      box.append(el("p", {class: "help"}, "The first " + number(c.codes.length) + " of " + number(c.total) + " codes."));
    }
    if (q === undefined) $("codes-title").focus();
    else input.focus();
  }

  // ---- Table

  async function makeTable() {
    const {body, problem} = Builder.request(state.dat);
    if (problem) {
      say(problem);
      return;
    }
    UI.unsay();
    if (state.job) state.job.cancel();
    const build = $("tb-build");
    build.disabled = true;
    let work = null;
    // Quick answers show no progress box; longer ones do, with Cancel.
    const slow = setTimeout(() => { work = UI.start("Making the table…", () => job.cancel()); }, 200);
    const job = API.table(state.set.id, body, (done, cells) => {
      if (work) work.progress(done, cells, "Making the table: " + number(done) + " of " + number(cells) + " cells.");
    });
    state.job = job;
    try {
      const answer = await job.promise;
      if (state.job !== job) return;
      showTable(answer);
    } catch (e) {
      if (state.job === job) refused(e, makeTable);
    } finally {
      clearTimeout(slow);
      if (work) work.end();
      if (state.job === job) state.job = null;
      build.disabled = false;
    }
  }

  function showTable(job) {
    const t = job.table;
    state.table = t;
    $("result").hidden = false;
    const weighted = t.weight ? "Weighted by " + t.weight : "Unweighted";
    // A set under disclosure control gives no count of the records selected (it is a count
    // like any other); the table's total says as much.
    const known = typeof t.selected === "number";
    const parts = [weighted];
    if (t.selection) {
      parts.push(known ? number(t.selected) + " records selected by " + t.selection
                       : "records selected by " + t.selection);
    } else if (known) {
      parts.push(number(t.selected) + " records");
    }
    if (t.design) parts.push("design " + t.design);
    if (t.suppressed) parts.push(t.suppressed === 1 ? "one cell suppressed" : t.suppressed + " cells suppressed");
    if (t.rounded) parts.push(t.rounded === 1 ? "one count rounded" : number(t.rounded) + " counts rounded");
    $("result-status").textContent = parts.join("; ") + ".";
    TableView.render(t, $("result-table-box"), $("result-notes"));
    // Grouped fields stand in the expression under the names the server gave them.
    const named = (t.recodes || []).map((r) => r.as + " is " + r.name + " (groups of " + r.field + ")");
    $("result-expression").textContent = (t.expression || "") + (named.length ? "; " + named.join("; ") : "");
    const pages = t.pages && t.pages.length ? t.pages : [{labels: []}];
    const choice = $("chart-page");
    clear(choice);
    pages.forEach((p, i) => choice.append(el("option", {value: i}, (p.labels || []).join(", ") || "Page " + (i + 1))));
    $("chart-page-box").hidden = pages.length < 2;
    $("chart-note").textContent = TableView.drawChart(t, 0, $("chart"));
    $("dl-csv").href = API.tableCsv(job.job);
    $("dl-xls").href = API.tableXls(job.job);
    $("result").scrollIntoView({block: "nearest"});
  }

  // ---- Extract

  function extractForm() {
    const rules = (state.set && state.set.rules) || {};
    const allowed = !!rules.extracts;
    $("extract").hidden = !allowed;
    $("extract-refused").textContent = allowed ? "" : "This set does not allow extracts.";
    $("extract-refused").hidden = allowed;
    const box = clear($("ex-fields"));
    for (const f of state.fields) {
      box.append(el("label", {}, el("input", {type: "checkbox", value: f.name}), " " + f.name +
                    (f.label ? ": " + f.label : "")));
    }
  }

  async function makeExtract() {
    const fields = [...document.querySelectorAll("#ex-fields input:checked")].map((x) => x.value);
    if (!fields.length) {
      say("Choose at least one field for the extract.");
      return;
    }
    UI.unsay();
    const format = document.querySelector('input[name="ex-format"]:checked').value;
    const work = UI.start("Making the extract…", () => job.cancel());
    const job = API.extract(state.set.id, {dat: state.dat, fields, format,
                                           selection: $("ex-selection").value.trim()},
      (done, total) => work.progress(done, total, "Making the extract…"));
    try {
      const answer = await job.promise;
      // What an SPSS or Stata file could not keep as the set has it (a renamed variable, a cut label).
      const notes = (answer.notes || []).join(" ");
      say("The extract holds " + number(answer.records || 0) + " records; it is being downloaded." +
          (notes ? " " + notes : ""), "info");
      const a = el("a", {href: API.extractFile(answer.job), download: ""});
      document.body.append(a);
      a.click();
      a.remove();
    } catch (e) {
      refused(e, makeExtract);
    } finally {
      work.end();
    }
  }

  function init() {
    $("dat").addEventListener("change", (e) => chooseDat(e.target.value));
    $("builder").addEventListener("submit", (e) => { e.preventDefault(); makeTable(); });
    $("extract").addEventListener("submit", (e) => { e.preventDefault(); makeExtract(); });
    $("doc-search").addEventListener("submit", (e) => { e.preventDefault(); searchDocuments($("doc-q").value.trim()); });
    $("field-search").addEventListener("submit", (e) => { e.preventDefault(); searchFields($("field-q").value.trim()); });
    $("chart-page").addEventListener("change", (e) => {
      if (state.table) $("chart-note").textContent = TableView.drawChart(state.table, Number(e.target.value), $("chart"));
    });
  }

  // Forget the set shown, so the next visit reloads it (after a login or logout).
  function forget() { state.set = null; }

  return {init, catalogue, openSet, forget};
})();
