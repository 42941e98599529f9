// Starts the pages: the session (its CSRF token), the login dialog, and the views chosen by the
// address's fragment (#/ the catalogue, #/set/<id>/<part> a set), so the browser's Back works
// and every view has an address.
"use strict";

const Login = (() => {
  const {$, say, words} = UI;
  let after = null;

  function showUser() {
    const user = API.user();
    $("account-name").textContent = user ? "Logged in as " + user : "";
    $("login-open").hidden = !!user;
    $("logout").hidden = !user;
  }

  // Opens the dialog; `why` says what asked for it, `then` runs after a successful login.
  function ask(why, then) {
    after = then || null;
    $("login-why").textContent = why || "Restricted sets need an account.";
    $("login-error").textContent = "";
    $("login-pass").value = "";
    const d = $("login");
    if (!d.open) d.showModal();
    $("login-user").focus();
  }

  async function submit(e) {
    e.preventDefault();
    const user = $("login-user").value.trim();
    const pass = $("login-pass").value;
    if (!user || !pass) {
      $("login-error").textContent = "Give your user name and password.";
      return;
    }
    $("login-go").disabled = true;
    try {
      await API.login(user, pass);
      $("login-pass").value = "";
      $("login").close();
      showUser();
      UI.unsay();
      Views.forget();
      const then = after;
      after = null;
      if (then) then(); else route();
    } catch (err) {
      $("login-error").textContent = words(err);
      $("login-pass").value = "";
      $("login-pass").focus();
    } finally {
      $("login-go").disabled = false;
    }
  }

  async function logout() {
    try {
      await API.logout();
    } catch (err) {
      say(words(err));
    }
    showUser();
    Views.forget();
    route();
  }

  function init() {
    $("login-form").addEventListener("submit", submit);
    $("login-cancel").addEventListener("click", () => { after = null; $("login").close(); });
    $("login-open").addEventListener("click", () => ask("", null));
    $("logout").addEventListener("click", logout);
    showUser();
  }

  return {init, ask, showUser};
})();

const PARTS = ["outline", "fields", "table", "extract"];

function route() {
  UI.unsay();
  const hash = decodeURIComponent(location.hash || "#/");
  const m = /^#\/set\/([^/]+)(?:\/([a-z]+))?$/.exec(hash);
  if (m) {
    Views.openSet(m[1], PARTS.includes(m[2]) ? m[2] : "table");
  } else {
    Views.catalogue();
  }
  const main = document.getElementById("main");
  if (document.activeElement === document.body) main.focus({preventScroll: true});
}

document.addEventListener("DOMContentLoaded", async () => {
  Builder.init();
  Recodes.init();
  Views.init();
  Login.init();
  try {
    await API.session();
  } catch (e) {
    UI.say(UI.words(e));
  }
  Login.showUser();
  window.addEventListener("hashchange", route);
  route();
});
