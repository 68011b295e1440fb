// The fixture's pages. Each reports through the "report" command; the test script reads the
// lines.
#pragma once

#include <string>
#include <string_view>

#include "k7r/expected.hpp"
#include "k7r/shell/shell.hpp"

namespace fixture {

// Replaces the page of the window titled "Foreign" by one that is not the application's own,
// and closes the window once that page has put its results into its title.
k7r::Expected<void, std::string> load_foreign_page(k7r::shell::Application& app);

// Static markup with no script, so a window showing it sends no report and answers no "finish"
// event; a driver must not wait for a line from it. The word "second" in the title and body is all
// that tells it from the other pages. The view points at a string literal, which lives as long as
// the program, so code may keep the view without copying the text. Being inline, the constant is
// one object however many sources include the header.
inline constexpr std::string_view SECOND_PAGE =
    R"(<!doctype html><html><head><title>second</title></head><body>second</body></html>)";

inline constexpr std::string_view MAIN_PAGE = R"(<!doctype html>
<html><head><title>main</title><script type="module" src="/checks.js"></script></head>
<body>main</body></html>)";

// Checks run strictly in turn, each awaited, and a throw becomes a FAIL line, so one failure does
// not stop the rest. Only the value true passes: on a mismatch `same` returns an object holding
// both sides, which is truthy and gets printed. Depth counts the request and its arguments object:
// 254 arrays make 256 levels and are sent, 255 make 257 and are refused. In the worker check the
// call with 0 ms must finish before the one with 400, hence order [2, 1]. The "finish" listener is
// registered before "checks done", so a driver waiting for that line cannot send the event too
// early.
inline constexpr std::string_view CHECKS_SCRIPT = R"js(
const shell = window.k7rShell;
const report = (line) => shell.invoke("report", { line });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// Compares as JSON with the keys of objects in order.
const canonical = (value) =>
  JSON.stringify(value, (_, v) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : 1)))
      : v);
const same = (got, want) => canonical(got) === canonical(want) || { got, want };
async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: error, isError: error instanceof Error };
  }
}
async function check(name, body) {
  let result;
  try {
    result = await body();
  } catch (error) {
    result = { threw: String(error) };
  }
  await report(result === true ? `check ${name}: ok` : `check ${name}: FAIL ${JSON.stringify(result)}`);
}

await check("frozen", () => {
  let replaced = true;
  try {
    window.k7rShell = null;
  } catch {
    replaced = false;
  }
  return (!replaced && window.k7rShell === shell && Object.isFrozen(shell) &&
          Object.isFrozen(shell.window) && Object.isFrozen(shell.app)) || "changeable";
});
await check("bytes and content type", async () => {
  const response = await fetch("/data.bin");
  const bytes = [...new Uint8Array(await response.arrayBuffer())];
  return same({ type: response.headers.get("content-type"), bytes },
              { type: "application/x-fixture", bytes: [0, 1, 2, 255] });
});
await check("path without query and fragment", async () => {
  const text = await (await fetch("/images/a%40b.png?x=1#top")).text();
  return same(text, "path=/images/a%40b.png");
});
await check("answers from workers", async () => {
  const order = [];
  const answers = await Promise.all([
    shell.invoke("echo", { id: 1, ms: 400 }).then((value) => (order.push(1), value)),
    shell.invoke("echo", { id: 2, ms: 0 }).then((value) => (order.push(2), value)),
  ]);
  return same({ answers, order }, { answers: [{ id: 1, ms: 400 }, { id: 2, ms: 0 }], order: [2, 1] });
});
await check("failure is the plain value", async () =>
  same(await outcome(shell.invoke("fail")), { rejected: "it failed", isError: false }));
await check("failure keeps its JSON", async () =>
  same(await outcome(shell.invoke("fail_json")), { rejected: { code: 7 }, isError: false }));
// What cannot travel as JSON is refused in the page, before anything is posted: the answer
// comes before a timer of 0 ms, which no answer from the native side can beat.
await check("arguments that are not JSON", async () => {
  const nest = (depth) => { let v = 0; for (let i = 0; i < depth; ++i) v = [v]; return v; };
  const cyclic = {};
  cyclic.self = cyclic;
  const refused = "the arguments cannot be sent: ";
  const cases = [
    [() => shell.invoke("echo", { f: () => 1 }), refused + "a function"],
    [() => shell.invoke("echo", { method() {} }), refused + "a function"],
    [() => shell.invoke("echo", { s: [Symbol("s")] }), refused + "a symbol"],
    [() => shell.invoke("echo", { node: document.body }), refused + "a DOM node"],
    [() => shell.invoke("echo", { n: 1n }), refused + "a bigint"],
    // With the request and the arguments object, 255 arrays make 257 levels, one too many.
    [() => shell.invoke("echo", { deep: nest(255) }), refused + "nested too deeply"],
    [() => shell.invoke("echo", { deep: nest(200000) }), refused + "nested too deeply"],
    [() => shell.emit("ping", () => 1), refused + "a function"],
    [() => shell.exit(Symbol("code")), refused + "a symbol"],
  ];
  const got = await Promise.all(cases.map(([call]) =>
    Promise.race([outcome(call()), sleep(0).then(() => "not refused at once")])));
  const cycle = await outcome(shell.invoke("echo", cyclic));
  return same([...got, typeof cycle.rejected === "string" && cycle.rejected.startsWith(refused)],
              [...cases.map(([, text]) => ({ rejected: text, isError: false })), true]);
});
// The deepest request the page sends, 256 levels, is one the native side takes.
await check("deep arguments that can be sent", async () => {
  const nest = (depth) => { let v = 0; for (let i = 0; i < depth; ++i) v = [v]; return v; };
  const value = { deep: nest(254), skipped: undefined, when: new Date(0) };
  return same(await shell.invoke("echo", value), { deep: nest(254), when: "1970-01-01T00:00:00.000Z" });
});
// A page that posts past the script is answered too, and the shell survives it.
await check("deep request posted directly", async () => {
  const nest = (depth) => { let v = 0; for (let i = 0; i < depth; ++i) v = [v]; return v; };
  const post = (message) => window.webkit.messageHandlers.k7rShell.postMessage(message);
  const answers = [];
  for (const depth of [255, 10000]) {
    answers.push(await post({ kind: "invoke", name: "echo", args: { deep: nest(depth) } }));
  }
  const refused = { ok: false, value: "the shell cannot read this request: it is nested too deeply" };
  return same(answers, [refused, refused]);
});
await check("shortcuts from a worker", async () =>
  same(await shell.invoke("shortcut_from_worker"), {
    registered: true,
    again: "the combination is already registered",
    released: true,
    unknown: 'invalid accelerator "Ctrl+Nope": "Nope" is not a key',
  }));
await check("window queries", async () => {
  const w = shell.window;
  return same({
    title: await w.title(), resizable: await w.isResizable(), decorated: await w.isDecorated(),
    scale: await w.scaleFactor(), visible: await w.isVisible(), size: await w.innerSize(),
    maximizable: await w.isMaximizable(), fullscreen: await w.isFullscreen(),
  }, {
    title: "Fixture main", resizable: false, decorated: true, scale: 1, visible: true,
    size: { width: 720, height: 450 }, maximizable: false, fullscreen: false,
  });
});
await check("monitors", async () => {
  const monitors = await shell.window.availableMonitors();
  const primary = await shell.window.primaryMonitor();
  return same([monitors.length, primary.size], [1, { width: 1280, height: 1024 }]);
});
await check("events", async () => {
  const got = [];
  const stop = await shell.listen("ping", (event) => got.push(event));
  await shell.emit("ping", { n: 1 });
  await sleep(200);
  stop();
  await shell.emit("ping", { n: 2 });
  await sleep(200);
  return same(got, [{ event: "ping", payload: { n: 1 } }]);
});
await check("assets of the app's own host only", async () => {
  const load = (src) => new Promise((resolve) => {
    const script = document.createElement("script");
    script.src = src;
    script.onload = () => resolve("served");
    script.onerror = () => resolve("refused");
    document.head.append(script);
  });
  return same([await load("app://localhost/probe.js"), await load("app://elsewhere/probe.js")],
              ["served", "refused"]);
});
await check("navigation off the scheme", async () => {
  location.href = "https://example.com/";
  await sleep(500);
  return location.href === "app://localhost/index.html" || location.href;
});

await shell.listen("finish", async () => {
  await report(`exit refused: ${JSON.stringify(await outcome(shell.exit(3)))}`);
  await shell.exit(7);
});
await report("checks done");
)js";

// Reports which keys reach the page and which arrive as a shortcut event instead. The keydown
// listener sits on the document and hears keys typed into the field as they bubble up. A modifier
// pressed alone makes includes() true, so the || skips its report. Ctrl+Shift+P gives "page key:
// ctrl+shift+P", as e.key already carries the shifted letter; Meta gets no prefix. Both shell
// listeners are awaited and the field is focused before "ready", so keys sent after that line are
// not lost. A closing parenthesis directly before a double quote would end this raw string.
inline constexpr std::string_view KEYS_PAGE = R"(<!doctype html>
<html><head><title>keys</title></head><body><input id="field" autofocus>
<script type="module">
const shell = window.k7rShell;
const report = (line) => shell.invoke("report", { line });
document.addEventListener("keydown", (e) =>
  ["Control", "Shift", "Alt", "Meta"].includes(e.key) ||
  report(`page key: ${e.ctrlKey ? "ctrl+" : ""}${e.altKey ? "alt+" : ""}${e.shiftKey ? "shift+" : ""}${e.key}`));
await shell.listen("shortcut-pressed", (e) => report(`page event: ${e.payload}`));
await shell.listen("finish", () => shell.exit(0));
document.getElementById("field").focus();
await report("ready");
</script></body></html>)";

// The clicks go in two rounds because a base target applies to every link without its own. Added
// earlier, it would turn "plain" into a new-window link too; the first 300 ms let that round be
// handled before the base exists. "inner" is a span, so the click starts below the link and must
// be traced up to it. "_BLANK" checks that the keyword is matched without regard to case. The last
// link and the direct open come after the base, and the second wait lets them settle, so the
// reported location shows whether any of them moved the page.
inline constexpr std::string_view LINKS_PAGE = R"(<!doctype html>
<html><head><title>links</title></head><body>
<a id="manual" href="https://example.com/manual" target="_blank"><span id="inner">Manual</span></a>
<a id="bad" href="https://-nope.example/" target="_blank">bad</a>
<a id="mail" href="mailto:someone@example.com" target="_BLANK">mail</a>
<a id="plain" href="https://example.net/plain">plain</a>
<a id="later" href="https://example.org/base">base</a>
<script type="module">
const shell = window.k7rShell;
const report = (line) => shell.invoke("report", { line });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
for (const id of ["inner", "bad", "mail", "plain"]) document.getElementById(id).click();
await sleep(300);
const base = document.createElement("base");
base.target = "_blank";
document.head.append(base);
document.getElementById("later").click();
await shell.open("https://example.com/direct");
await sleep(300);
await report(`still at ${location.href}`);
await shell.listen("finish", () => shell.exit(0));
await report("links done");
</script></body></html>)";

}  // namespace fixture
