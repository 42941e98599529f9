// A table answer shown two ways: as an HTML table (headings with scope, a suppressed cell as a
// mark whose footnote says why, never a number) and as a Chart.js bar chart of one page of it,
// with error bars where the cells carry errors.
//
// The answer is the server's table: pages, rows and columns each with their labels (outer level
// first), the titles of each dimension, and cells[page][row][column], each {value, text},
// {suppressed: true} or {unavailable: true}, optionally with "se" or "moe" and "flag".
"use strict";

const TableView = (() => {
  const {el, clear} = UI;

  const SUPPRESSED = "*";
  const FLAGGED = "†";
  const UNAVAILABLE = "–";

  const levels = (list) => Math.max(1, ...list.map((x) => (x.labels || []).length));
  const label = (x, l) => ((x.labels || [])[l] || "");

  // The error a cell carries, with its kind, or null.
  function errorOf(cell) {
    if (!cell) return null;
    if (typeof cell.se === "number") return {kind: "se", value: cell.se};
    if (typeof cell.moe === "number") return {kind: "moe", value: cell.moe};
    return null;
  }

  // Decimals of a cell's shown text, so its error is shown alike.
  function decimalsOf(text) {
    const m = /\.(\d+)\s*$/.exec(text || "");
    return m ? m[1].length : 0;
  }

  function dataCell(cell, p, r, c, seen) {
    const where = {"data-page": p, "data-row": r, "data-col": c};
    if (!cell || cell.unavailable) {
      return el("td", Object.assign({class: "num unavailable"}, where),
                el("span", {"aria-hidden": "true"}, UNAVAILABLE),
                el("span", {class: "sr-only"}, "not available"));
    }
    if (cell.suppressed) {
      seen.suppressed = true;
      return el("td", Object.assign({class: "suppressed", "data-suppressed": "true"}, where),
                el("span", {"aria-hidden": "true"}, SUPPRESSED),
                el("span", {class: "sr-only"}, "suppressed (see the note under the table)"));
    }
    const td = el("td", Object.assign({class: "num", "data-value": String(cell.value)}, where),
                  cell.text !== undefined ? cell.text : UI.number(cell.value));
    const err = errorOf(cell);
    if (err) {
      seen.errors = err.kind;
      td.dataset.error = String(err.value);
      td.append(el("br"), el("span", {class: "err"},
                              "± " + UI.number(err.value, Math.max(1, decimalsOf(cell.text)))));
    }
    if (cell.flag) {
      seen.flagged = true;
      td.append(el("span", {"aria-hidden": "true"}, " " + FLAGGED),
                el("span", {class: "sr-only"}, " (unreliable: see the note under the table)"));
    }
    return td;
  }

  function render(t, box, notesBox) {
    clear(box);
    clear(notesBox);
    const S = levels(t.rows);
    const CL = levels(t.columns);
    const C = t.columns.length;
    const seen = {};

    const thead = el("thead");
    const colTitle = (t.column_titles || []).filter(Boolean).join(" by ");
    if (colTitle) {
      thead.append(el("tr", {}, el("td", {colspan: S, class: "corner"}),
                      el("th", {scope: "colgroup", colspan: C}, colTitle)));
    }
    for (let l = 0; l < CL; l++) {
      const tr = el("tr");
      if (l === CL - 1) {
        for (let k = 0; k < S; k++) tr.append(el("th", {scope: "col"}, (t.row_titles || [])[k] || ""));
      } else {
        tr.append(el("td", {colspan: S, class: "corner"}));
      }
      // Equal labels side by side under one outer heading share one cell.
      for (let c = 0; c < C;) {
        let span = 1;
        const same = (a, b) => {
          for (let m = 0; m <= l; m++) if (label(t.columns[a], m) !== label(t.columns[b], m)) return false;
          return true;
        };
        while (l < CL - 1 && c + span < C && same(c, c + span)) span++;
        tr.append(el("th", {scope: span > 1 ? "colgroup" : "col", colspan: span > 1 ? span : null,
                            class: "num"}, label(t.columns[c], l)));
        c += span;
      }
      thead.append(tr);
    }

    const table = el("table", {class: "grid", id: "result-table"},
                     el("caption", {class: "sr-only"}, caption(t)), thead);
    const pages = t.pages && t.pages.length ? t.pages : [{labels: []}];
    pages.forEach((page, p) => {
      const tbody = el("tbody");
      const pageText = (page.labels || []).map((x, i) => {
        const title = (t.page_titles || [])[i];
        return title ? title + ": " + x : x;
      }).join(", ");
      if (pageText) {
        tbody.append(el("tr", {class: "page"},
                        el("th", {scope: "rowgroup", colspan: S + C}, pageText)));
      }
      t.rows.forEach((row, r) => {
        const tr = el("tr");
        for (let k = 0; k < S; k++) tr.append(el("th", {scope: "row"}, label(row, k)));
        for (let c = 0; c < C; c++) tr.append(dataCell(((t.cells[p] || [])[r] || [])[c], p, r, c, seen));
        tbody.append(tr);
      });
      table.append(tbody);
    });
    box.append(table);

    if (seen.suppressed) {
      notesBox.append(el("p", {class: "footnote", id: "note-suppressed"},
        SUPPRESSED + " Suppressed: the cell has too few records to be shown, or it could be " +
        "worked out from the totals and the cells shown."));
    }
    if (seen.flagged) {
      notesBox.append(el("p", {class: "footnote"},
        FLAGGED + " Unreliable: the estimate's coefficient of variation is above the set's limit."));
    }
    if (seen.errors) {
      notesBox.append(el("p", {class: "footnote"}, seen.errors === "moe"
        ? "± the margin of error of the estimate above it."
        : "± the standard error of the estimate above it."));
    }
    if (document.querySelector("#result-table td.unavailable")) {
      notesBox.append(el("p", {class: "footnote"}, UNAVAILABLE + " Not available: no value can be given."));
    }
    for (const line of t.notes || []) notesBox.append(el("p", {}, line));
    return table;
  }

  function caption(t) {
    const rowsTitle = (t.row_titles || []).filter(Boolean).join(" by ");
    const colsTitle = (t.column_titles || []).filter(Boolean).join(" by ");
    let text = rowsTitle || "Total";
    if (colsTitle) text += " by " + colsTitle;
    return text;
  }

  // The chart's data for one page: a category per row and a series per column, totals left out
  // when there is more than they sum; suppressed and unavailable cells are gaps.
  function chartData(t, p) {
    const isTotal = (x) => label(x, 0) === "Total" && (x.labels || []).length <= 1;
    const rowsAt = t.rows.map((_, i) => i).filter((i) => t.rows.length === 1 || !isTotal(t.rows[i]));
    const colsAt = t.columns.map((_, i) => i).filter((i) => t.columns.length === 1 || !isTotal(t.columns[i]));
    const cells = t.cells[p] || [];
    let kind = "";
    const series = colsAt.map((c) => {
      const values = [], bars = [];
      let anyBar = false;
      for (const r of rowsAt) {
        const cell = (cells[r] || [])[c];
        const ok = cell && !cell.suppressed && !cell.unavailable && typeof cell.value === "number";
        values.push(ok ? cell.value : null);
        const err = ok ? errorOf(cell) : null;
        bars.push(err ? [cell.value - err.value, cell.value + err.value] : null);
        if (err) kind = err.kind;
        anyBar = anyBar || !!err;
      }
      return {name: (t.columns[c].labels || []).join(" / ") || "Total", values, bars: anyBar ? bars : null};
    });
    return {labels: rowsAt.map((r) => (t.rows[r].labels || []).join(" / ") || "Total"), series, kind,
            totalsLeft: rowsAt.length < t.rows.length || colsAt.length < t.columns.length};
  }

  // Draws an error bar over each bar of a series that has them.
  const errorBarPlugin = {
    id: "errorBars",
    afterDatasetsDraw(chart) {
      const ctx = chart.ctx;
      chart.data.datasets.forEach((ds, di) => {
        const meta = chart.getDatasetMeta(di);
        if (!ds.errorBars || meta.hidden) return;
        const scale = chart.scales[meta.yAxisID || "y"];
        ctx.save();
        ctx.strokeStyle = "#1b1f24";
        ctx.lineWidth = 1.5;
        meta.data.forEach((bar, i) => {
          const e = ds.errorBars[i];
          if (!e) return;
          const top = scale.getPixelForValue(e[1]), bottom = scale.getPixelForValue(e[0]);
          const half = Math.max(3, Math.min(8, (bar.width || 10) / 4));
          ctx.beginPath();
          ctx.moveTo(bar.x, top); ctx.lineTo(bar.x, bottom);
          ctx.moveTo(bar.x - half, top); ctx.lineTo(bar.x + half, top);
          ctx.moveTo(bar.x - half, bottom); ctx.lineTo(bar.x + half, bottom);
          ctx.stroke();
        });
        ctx.restore();
      });
    },
  };

  const COLOURS = ["#0b57a4", "#c25e00", "#2e7d32", "#7b1fa2", "#00838f", "#ad1457", "#5d4037", "#546e7a"];
  let chart = null;

  // Draws page p of the table; returns a sentence saying what the chart shows.
  function drawChart(t, p, canvas) {
    if (chart) { chart.destroy(); chart = null; }
    if (typeof Chart === "undefined") return "The chart cannot be drawn: its script did not load.";
    const data = chartData(t, p);
    if (!data.series.some((s) => s.values.some((v) => v !== null))) {
      return "The chart has nothing to draw: every cell of the table is suppressed or empty.";
    }
    const top = Math.max(0, ...data.series.flatMap((s) =>
      [...s.values.filter((v) => v !== null), ...(s.bars || []).filter(Boolean).map((b) => b[1])]));
    chart = new Chart(canvas, {
      type: "bar",
      data: {
        labels: data.labels,
        datasets: data.series.map((s, i) => ({label: s.name, data: s.values, errorBars: s.bars,
                                               backgroundColor: COLOURS[i % COLOURS.length]})),
      },
      options: {
        animation: false,
        responsive: true,
        aspectRatio: 2,
        scales: {y: {beginAtZero: true, suggestedMax: top}},
        plugins: {legend: {display: data.series.length > 1}},
      },
      plugins: [errorBarPlugin],
    });
    let note = "Bar chart of " + caption(t);
    const pageLabels = ((t.pages || [])[p] || {}).labels || [];
    if (pageLabels.length) note += ", " + pageLabels.join(", ");
    note += ".";
    if (data.totalsLeft) note += " Totals are left out.";
    if (data.series.some((s) => s.bars)) {
      note += data.kind === "moe" ? " Error bars show plus and minus the margin of error."
                                  : " Error bars show plus and minus one standard error.";
    }
    if (data.series.some((s) => s.values.some((v) => v === null))) {
      note += " Suppressed and unavailable cells have no bar.";
    }
    canvas.setAttribute("aria-label", note);
    return note;
  }

  return {render, drawChart, chartData, caption};
})();
