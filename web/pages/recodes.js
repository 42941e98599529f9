// Grouped fields on the table builder: the codes of a field put into groups ("Young" = 1 and 2),
// each group a category of a new variable that goes to the rows, columns or pages like a field.
// Groups may overlap and need not take every code. A saved grouping is offered in the builder's
// list of variables and sent with each table that uses it (web/README.md, "recodes").
"use strict";

const Recodes = (() => {
  const {$, el, clear} = UI;
  let where = null;      // {set, dat}
  let fields = [];       // fields whose codes may be grouped: {name, label}
  let groups = [];       // the groups of the grouping being made: {label, codes}
  let codeLabels = new Map();

  // A dat was chosen: the fields it offers, and nothing half made.
  function setDat(set, dat, list) {
    where = {set, dat};
    fields = list;
    groups = [];
    const select = clear($("rc-field"));
    for (const f of fields) select.append(el("option", {value: f.name}, f.label ? f.name + ": " + f.label : f.name));
    $("rc-name").value = "";
    $("rc-group-label").value = "";
    draw();
    loadCodes();
  }

  async function loadCodes() {
    const box = clear($("rc-codes"));
    const field = $("rc-field").value;
    if (!where || !field) return;
    const asked = where;
    let answer;
    try {
      answer = await API.codes(asked.set, asked.dat, field);
    } catch (e) {
      box.append(el("p", {class: "status"}, UI.words(e)));
      return;
    }
    if (where !== asked || $("rc-field").value !== field) return;  // another choice came first
    codeLabels = new Map();
    answer.codes.forEach((c, i) => {
      codeLabels.set(c.code, c.label || "");
      const id = "rc-code-" + i;
      box.append(el("label", {for: id},
        el("input", {type: "checkbox", id, value: c.code}), " ", c.label ? c.code + ": " + c.label : c.code));
    });
    if (answer.total > answer.codes.length) {
      box.append(el("p", {class: "help"}, "The first " + UI.number(answer.codes.length) + " of " +
                     UI.number(answer.total) + " codes."));
    }
  }

  function draw() {
    const list = clear($("rc-groups"));
    groups.forEach((g, i) => {
      list.append(el("li", {},
        el("span", {}, g.label + " (" + g.codes.join(", ") + ")"),
        el("button", {type: "button", "aria-label": "Remove the group " + g.label,
                      onclick: () => { groups.splice(i, 1); draw(); UI.say("The group " + g.label + " is removed.", "info"); $("rc-group-label").focus(); }},
           "Remove")));
    });
    if (!groups.length) list.append(el("li", {class: "empty"}, el("span", {}, "None yet")));
  }

  function addGroup() {
    const boxes = [...document.querySelectorAll("#rc-codes input[type=checkbox]:checked")];
    if (!boxes.length) {
      UI.say("Tick the codes that make the group first.");
      const first = document.querySelector("#rc-codes input");
      if (first) first.focus();
      return;
    }
    const codes = boxes.map((b) => b.value);
    let label = $("rc-group-label").value.trim();
    if (!label) label = codes.map((c) => codeLabels.get(c) || c).join(" or ");
    groups.push({label, codes});
    for (const b of boxes) b.checked = false;
    $("rc-group-label").value = "";
    draw();
    UI.say("The group " + label + " is added (" + groups.length + (groups.length === 1 ? " group)." : " groups)."), "info");
  }

  function save() {
    const name = $("rc-name").value.trim();
    const field = $("rc-field").value;
    if (!/^[A-Za-z][A-Za-z0-9_]{0,31}$/.test(name)) {
      UI.say("Name the grouped field with letters, digits and _, beginning with a letter, for example AGE2.");
      $("rc-name").focus();
      return;
    }
    if (fields.some((f) => f.name.toUpperCase() === name.toUpperCase())) {
      UI.say(name + " is the name of a field; choose another name for the grouped field.");
      $("rc-name").focus();
      return;
    }
    if (!groups.length) {
      UI.say("Add at least one group of codes first.");
      $("rc-group-label").focus();
      return;
    }
    const f = fields.find((x) => x.name === field) || {name: field};
    const recode = {name, field, label: (f.label || f.name) + ", grouped", groups: groups.map((g) => ({label: g.label, codes: g.codes}))};
    Builder.addRecode(recode);
    groups = [];
    $("rc-name").value = "";
    draw();
    UI.say(name + " (" + recode.groups.length + " groups of " + field + ") can now go to the rows, columns or pages.", "info");
    $("tb-var").focus();
  }

  function init() {
    $("rc-field").addEventListener("change", () => { groups = []; draw(); loadCodes(); });
    $("rc-add-group").addEventListener("click", addGroup);
    $("rc-save").addEventListener("click", save);
  }

  return {init, setDat};
})();
