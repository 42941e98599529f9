// Small helpers every view uses: building elements without writing HTML text (so nothing a server
// or a set says is ever read as markup), the message line for refusals, and the progress box with
// its Cancel button for long work.
"use strict";

const UI = (() => {
  const $ = (id) => document.getElementById(id);

  // el("td", {class: "num", scope: "row"}, "text", child...): attributes, then texts or nodes.
  function el(tag, attrs, ...kids) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === "class") e.className = v;
      else if (k === "text") e.textContent = v;
      else if (k.startsWith("on") && typeof v === "function") e.addEventListener(k.slice(2), v);
      else if (k in e && typeof v !== "string") e[k] = v;
      else e.setAttribute(k, v === true ? "" : String(v));
    }
    for (const kid of kids.flat()) {
      if (kid === undefined || kid === null || kid === false) continue;
      e.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
    }
    return e;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
    return node;
  }

  // The message line: a refusal or failure in words. Shown until the next action replaces it.
  function say(text, kind) {
    const box = $("message");
    box.textContent = text;
    box.className = "message" + (kind === "info" ? " info" : "");
    box.setAttribute("role", kind === "info" ? "status" : "alert");
    box.hidden = !text;
    // A refusal must be seen where the reader is, not only read out.
    if (text && kind !== "info") box.scrollIntoView({block: "nearest"});
  }
  function unsay() { say(""); }

  // Words for a failure of any kind: the server's own message when it gave one.
  function words(err) {
    if (!err) return "Something went wrong.";
    if (typeof err === "string") return err;
    if (err.message) return err.message;
    return String(err);
  }

  // Numbers as the reader's locale writes them; whole counts without decimals.
  function number(v, decimals) {
    if (v === null || v === undefined || Number.isNaN(v)) return "";
    if (!Number.isFinite(v)) return v > 0 ? "∞" : "-∞";
    const d = decimals === undefined ? (Number.isInteger(v) ? 0 : 1) : decimals;
    return v.toLocaleString(undefined, {minimumFractionDigits: d, maximumFractionDigits: d});
  }

  // The progress box: one piece of long work at a time. `start(text, onCancel)` shows it and
  // returns an object whose progress(done, total, text) moves the bar (no total: the bar runs
  // without a measure) and whose end() hides it.
  let current = null;
  function start(text, onCancel) {
    if (current) current.end();
    const box = $("work"), bar = $("work-bar"), label = $("work-text"), cancel = $("work-cancel");
    label.textContent = text;
    bar.removeAttribute("value");
    box.hidden = false;
    cancel.disabled = !onCancel;
    const work = {
      cancelled: false,
      progress(done, total, more) {
        if (total > 0) {
          bar.max = total;
          bar.value = Math.min(done, total);
          label.textContent = (more || text) + " " + Math.floor((100 * done) / total) + "%";
        } else if (more) {
          label.textContent = more;
        }
      },
      end() {
        if (current !== work) return;
        current = null;
        box.hidden = true;
        cancel.onclick = null;
      },
    };
    cancel.onclick = () => {
      work.cancelled = true;
      cancel.disabled = true;
      label.textContent = "Cancelling…";
      if (onCancel) onCancel();
    };
    current = work;
    return work;
  }

  // Shows a part of the page and hides its siblings of the same class.
  function show(id, cls) {
    for (const s of document.querySelectorAll("." + cls)) s.hidden = s.id !== id;
  }

  return {$, el, clear, say, unsay, words, number, start, show};
})();
