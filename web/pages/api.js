// The server's API as the pages use it: one function per route, the session's CSRF token sent with
// every POST, and every failure turned into an Error whose message is the server's own words (its
// {"error": {"code", "message"}}) with the code and status kept beside it. Long work (tables,
// extracts) runs as a job that is polled until it ends, reporting progress, and can be cancelled.
"use strict";

const API = (() => {
  let csrf = "";
  let user = null;

  class Refusal extends Error {
    constructor(message, code, status) {
      super(message);
      this.code = code || "";
      this.status = status || 0;
    }
  }

  const enc = encodeURIComponent;

  async function call(method, path, body) {
    const init = {method, headers: {Accept: "application/json"}, credentials: "same-origin"};
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    if (method !== "GET") init.headers["X-CSRF-Token"] = csrf;
    let res;
    try {
      res = await fetch(path, init);
    } catch (e) {
      throw new Refusal("The server cannot be reached. Check the connection and try again.",
                        "network", 0);
    }
    let data = null;
    try {
      data = await res.json();
    } catch (e) {
      data = null;
    }
    if (!res.ok) {
      const err = data && data.error ? data.error : null;
      throw new Refusal(err && err.message ? err.message
                                           : "The server refused the request (status " + res.status + ").",
                        err ? err.code : "", res.status);
    }
    if (data === null) throw new Refusal("The server's answer could not be read.", "bad_answer", res.status);
    return {data, status: res.status};
  }
  const get = async (path) => (await call("GET", path)).data;
  const post = async (path, body) => call("POST", path, body === undefined ? {} : body);

  async function session() {
    const s = await get("/api/session");
    csrf = s.csrf || "";
    user = s.user || null;
    return user;
  }
  async function login(name, password) {
    const {data} = await post("/api/login", {user: name, password});
    csrf = data.csrf || csrf;
    user = data.user || name;
    return user;
  }
  async function logout() {
    const {data} = await post("/api/logout", {});
    csrf = data.csrf || csrf;
    user = null;
  }

  const set = (id) => "/api/sets/" + enc(id);

  // A job: waits for its end, polling, and reports {done, cells} to onProgress. The returned
  // object's cancel() asks the server to stop it. Resolves with the ended job; a failed or
  // cancelled job rejects with its message.
  function runJob(path, body, onProgress) {
    let jobId = null;
    let cancelled = false;
    const promise = (async () => {
      let {data: job} = await post(path, body);
      jobId = job.job;
      while (job.state === "running") {
        if (onProgress) onProgress(job.done || 0, job.cells || job.total || 0);
        if (cancelled) {
          job = (await post("/api/jobs/" + enc(jobId) + "/cancel", {})).data;
          break;
        }
        await new Promise((r) => setTimeout(r, 250));
        job = await get("/api/jobs/" + enc(jobId));
      }
      // Cancelled is cancelled, even when the answer was on its way: the reader asked to stop.
      if (job.state === "cancelled" || cancelled) {
        throw new Refusal("Cancelled: the work was stopped and nothing was kept.", "cancelled", 0);
      }
      if (job.state === "failed") {
        const e = job.error || {};
        throw new Refusal(e.message || "The work failed.", e.code, 0);
      }
      return job;
    })();
    return {promise, cancel() { cancelled = true; }, id: () => jobId};
  }

  return {
    Refusal,
    session,
    login,
    logout,
    user: () => user,
    catalogue: () => get("/api/catalogue"),
    set: (id) => get(set(id)),
    outline: (id) => get(set(id) + "/outline"),
    document: (id, index, from, count) =>
      get(set(id) + "/documents/" + enc(index) + "?from=" + (from || 1) + "&count=" + (count || 1000)),
    search: (id, q, where) => get(set(id) + "/search?q=" + enc(q) + "&in=" + enc(where)),
    fields: (id, dat, q) => get(set(id) + "/dats/" + enc(dat) + "/fields" + (q ? "?q=" + enc(q) : "")),
    codes: (id, dat, field, q) =>
      get(set(id) + "/dats/" + enc(dat) + "/fields/" + enc(field) + "/codes?count=1000" +
          (q ? "&q=" + enc(q) : "")),
    // A table answers at once when it is quick, else as a running job (progress shows soon).
    table: (id, body, onProgress) => runJob(set(id) + "/tables", Object.assign({wait_ms: 300}, body), onProgress),
    extract: (id, body, onProgress) => runJob(set(id) + "/extracts", body, onProgress),
    tableCsv: (job) => "/api/jobs/" + enc(job) + "/table.csv",
    tableXls: (job) => "/api/jobs/" + enc(job) + "/table.xls",
    extractFile: (job) => "/api/jobs/" + enc(job) + "/extract",
  };
})();
