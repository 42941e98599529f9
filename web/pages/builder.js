// The table builder: which fields go to rows, columns and pages (crossed, outer first), the
// selection, the weight, the design, what each cell shows and its sampling error. It keeps that
// choice on the page and gives it as the body of a table request.
"use strict";

const Builder = (() => {
  const {$, el, clear} = UI;
  const dims = {rows: [], columns: [], pages: []};
  const WORDS = {rows: "rows", columns: "columns", pages: "pages"};
  let fields = [];   // tabulable fields of the dat and the user's grouped fields: {name, label, recode}
  let perDim = 2;    // variables a dimension may cross

  function fill(select, items, none) {
    clear(select);
    if (none !== undefined) select.append(el("option", {value: ""}, none));
    for (const it of items) {
      select.append(el("option", {value: it.name}, it.label ? it.name + ": " + it.label : it.name));
    }
  }

  // A dat was chosen: what it offers to a table. info: {fields, weights, numeric, designs,
  // freeSelection, perDimension}.
  function setDat(info) {
    fields = info.fields || [];
    perDim = info.perDimension || 2;
    for (const k of Object.keys(dims)) dims[k] = [];
    fill($("tb-var"), fields);
    fill($("tb-weight"), info.weights || [], "None (unweighted)");
    if ((info.weights || []).length) $("tb-weight").value = info.weights[0].name;
    fill($("tb-field"), info.numeric || [], "None");
    const designs = info.designs || [];
    fill($("tb-design"), designs, "None (independent records)");
    if (designs.length) $("tb-design").value = designs[0].name;
    // The design choice appears only where the set publishes a design.
    $("tb-design-box").hidden = designs.length === 0;
    $("tb-selection").value = "";
    $("tb-selection-help").textContent = info.freeSelection
      ? "Empty takes every record. Any selection, for example SEX=2 and AGE>=18."
      : "Empty takes every record. Conditions on codes joined by \"and\", for example SEX=2 and REGION=1|3.";
    $("tb-stat-count").checked = true;
    $("tb-totals").checked = true;
    $("tb-err-none").checked = true;
    draw();
  }

  function draw() {
    for (const [dim, list] of Object.entries(dims)) {
      const ul = clear($("tb-" + (dim === "columns" ? "cols" : dim)));
      list.forEach((v, i) => {
        ul.append(el("li", {},
          el("span", {}, v.label ? v.name + ": " + v.label : v.name),
          i > 0 ? el("button", {type: "button", "aria-label": "Move " + v.name + " out",
                                onclick: () => move(dim, i)}, "↑") : null,
          el("button", {type: "button", "aria-label": "Remove " + v.name + " from the " + WORDS[dim],
                        onclick: () => remove(dim, i)}, "Remove")));
      });
      if (!list.length) ul.append(el("li", {class: "empty"}, el("span", {}, "None")));
    }
  }

  function add() {
    const name = $("tb-var").value;
    const dim = {rows: "rows", cols: "columns", pages: "pages"}[$("tb-where").value];
    const v = fields.find((x) => x.name === name);
    if (!v) return;
    if (dims[dim].length >= perDim && !dims[dim].some((x) => x.name === name)) {
      UI.say("The " + WORDS[dim] + " already cross " + perDim + " fields, the most a table allows. " +
             "Remove one first.");
      return;
    }
    for (const list of Object.values(dims)) {
      const at = list.findIndex((x) => x.name === name);
      if (at >= 0) list.splice(at, 1);
    }
    dims[dim].push(v);
    draw();
    UI.say(v.name + " is in the " + WORDS[dim] + ".", "info");
  }
  function remove(dim, i) {
    const [v] = dims[dim].splice(i, 1);
    draw();
    UI.say(v.name + " is taken out of the " + WORDS[dim] + ".", "info");
    $("tb-var").focus();
  }
  function move(dim, i) {
    const list = dims[dim];
    [list[i - 1], list[i]] = [list[i], list[i - 1]];
    draw();
  }

  const checked = (name) => {
    const r = document.querySelector('input[name="' + name + '"]:checked');
    return r ? r.value : "";
  };

  // A grouped field (recodes.js) joins the variables, chosen in the list; one of the same name is
  // replaced, here and in the rows, columns and pages.
  function addRecode(recode) {
    const v = {name: recode.name, label: recode.label, recode};
    const same = (x) => x.name.toUpperCase() === recode.name.toUpperCase();
    fields = fields.filter((x) => !same(x)).concat([v]);
    for (const list of Object.values(dims)) {
      const at = list.findIndex(same);
      if (at >= 0) list[at] = v;
    }
    fill($("tb-var"), fields);
    $("tb-var").value = v.name;
    draw();
  }

  // The request body, or a sentence saying why there is none yet.
  function request(dat) {
    if (!dims.rows.length && !dims.columns.length) {
      return {problem: "Put at least one field in the rows or the columns."};
    }
    const stat = checked("tb-stat");
    const body = {
      dat,
      rows: dims.rows.map((v) => v.name),
      columns: dims.columns.map((v) => v.name),
      pages: dims.pages.map((v) => v.name),
      statistic: stat.startsWith("percent") ? "percent" : stat,
      totals: $("tb-totals").checked,
      selection: $("tb-selection").value.trim(),
      weight: $("tb-weight").value,
    };
    if (stat.startsWith("percent")) body.percent = stat.slice("percent-".length);
    if (stat === "mean" || stat === "sum") {
      body.field = $("tb-field").value;
      if (!body.field) return {problem: "Choose the field whose " + stat + "s the cells show."};
    }
    if (!$("tb-design-box").hidden && $("tb-design").value) body.design = $("tb-design").value;
    const errors = checked("tb-errors");
    if (errors) body.errors = errors;
    const recodes = Object.values(dims).flat().filter((v) => v.recode).map((v) => v.recode);
    if (recodes.length) body.recodes = recodes;
    return {body};
  }

  function init() {
    $("tb-add").addEventListener("click", add);
    $("tb-clear").addEventListener("click", () => {
      for (const k of Object.keys(dims)) dims[k] = [];
      draw();
      UI.say("The rows, columns and pages are empty.", "info");
    });
  }

  return {init, setDat, request, addRecode};
})();
