// The status page in headless Chromium against rz-status-preview: every view with its texts, the
// progress, the error rules, polling failures, button posts, and refusal of other loopback origins;
// an accessibility audit (axe-core) of every view, and the buttons driven by the keyboard alone.
// Screenshots of every view are written to $RZ_ARTIFACTS/screenshots.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { chromium } = require("playwright-core");

const PREVIEW = process.env.RZ_STATUS_PREVIEW;
const CHROMIUM = process.env.RZ_CHROMIUM || "/usr/bin/chromium";
const ARTIFACTS = process.env.RZ_ARTIFACTS || path.join(os.tmpdir(), "rz-browser-artifacts");
const SHOTS = path.join(ARTIFACTS, "screenshots");
const AXE_SOURCE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
// The impacts that fail the audit; "moderate" and "minor" findings are printed only.
const BLOCKING_IMPACTS = ["critical", "serious"];

let preview;       // the child process
let pageUrl;       // http://127.0.0.1:PORT/?token=...
let origin;        // http://127.0.0.1:PORT
let token;
const commands = [];  // lines the preview printed after the address
let context;
let page;
let profileDir;
const outsideRequests = [];
const auditFindings = [];  // [view name, rule id, impact, target] of every view audited

function publish(snapshot) {
  const full = Object.assign({ state: "starting", code: null, seconds_left: 0, done_bytes: 0, total_bytes: 0,
                               reason: null, notice: null, repair: false }, snapshot);
  preview.stdin.write(JSON.stringify(full) + "\n");
}

async function until(description, check, timeoutMs = 8000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("timed out waiting for " + description);
}

// What the card shows, in plain data.
async function view() {
  return page.evaluate(() => {
    const card = document.getElementById("card");
    const q = (s) => card.querySelector(s);
    const text = (s) => (q(s) ? q(s).textContent : null);
    return {
      state: card.dataset.state,
      heading: text("h1"),
      text: text("p.text"),
      code: text(".code-line"),
      step: text(".step-line"),
      hasBar: !!q(".bar"),
      percent: text(".percent"),
      sizes: text(".sizes"),
      barWidth: q(".bar-fill") ? q(".bar-fill").style.width : null,
      notice: text(".notice span"),
      shield: !!q(".notice svg"),
      buttons: Array.from(card.querySelectorAll("button[data-action]")).map((b) => [b.dataset.action, b.textContent]),
      alert: document.getElementById("alert").textContent,
      announced: document.getElementById("announce").textContent,
    };
  });
}

async function showAndCheck(name, snapshot, expected) {
  publish(snapshot);
  let seen;
  try {
    await until(name, async () => {
      seen = await view();
      return seen.heading === expected.heading && seen.text === expected.text &&
             JSON.stringify(seen.buttons) === JSON.stringify(expected.buttons || []) &&
             seen.code === (expected.code || null) && seen.sizes === (expected.sizes || null) &&
             seen.percent === (expected.percent || null) && seen.notice === (expected.notice || null) &&
             seen.step === (expected.step || null);
    });
  } catch (error) {
    assert.fail(name + ": the page shows " + JSON.stringify(seen));
  }
  assert.equal(seen.step, expected.step || null, name + ": step line");
  assert.equal(seen.hasBar, !!expected.percent, name + ": bar");
  assert.equal(seen.percent, expected.percent || null, name + ": percent");
  if (expected.percent) assert.equal(seen.barWidth, expected.percent, name + ": bar width");
  assert.equal(seen.notice, expected.notice || null, name + ": notice");
  assert.equal(seen.shield, !!expected.notice, name + ": shield icon");
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name.replace(/[^a-z0-9-]+/gi, "_") + ".png") });
  return seen;
}

// Runs axe-core on the page as it is now and records what it finds under `name`. The page's CSP
// allows no outside script, so axe's source is evaluated in the page by the test driver itself.
async function audit(name) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(" ")) }));
  });
  for (const v of violations) auditFindings.push([name, v.id, v.impact, v.targets.join(", ")]);
}

function assertNoBlockingFindings() {
  const lesser = auditFindings.filter((f) => !BLOCKING_IMPACTS.includes(f[2]));
  if (lesser.length) console.log("axe findings below serious:\n" + lesser.map((f) => "  " + f.join(" | ")).join("\n"));
  const blocking = auditFindings.filter((f) => BLOCKING_IMPACTS.includes(f[2]));
  assert.deepEqual(blocking, [], "axe-core found critical or serious violations");
}

before(async () => {
  assert.ok(PREVIEW, "RZ_STATUS_PREVIEW names the rz-status-preview binary");
  preview = spawn(PREVIEW, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: preview.stdout });
  pageUrl = await new Promise((resolve, reject) => {
    preview.once("exit", (code) => reject(new Error("rz-status-preview ended with " + code)));
    lines.once("line", resolve);
  });
  lines.on("line", (line) => commands.push(line));
  const url = new URL(pageUrl);
  assert.equal(url.hostname, "127.0.0.1");
  origin = url.origin;
  token = url.searchParams.get("token");
  assert.match(token, /^[0-9a-f]{32}$/);

  profileDir = fs.mkdtempSync(path.join(os.tmpdir(), "rz-chromium-"));
  const isRoot = typeof process.getuid === "function" && process.getuid() === 0;
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: !isRoot,  // --no-sandbox only when running as root
    viewport: { width: 800, height: 640 },
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  page = context.pages()[0] || (await context.newPage());
  page.on("request", (request) => {
    const u = request.url();
    if (!u.startsWith(origin + "/") && !u.startsWith("data:")) outsideRequests.push(u);
  });
  await page.goto(pageUrl);
});

after(async () => {
  if (context) await context.close();
  if (preview) preview.kill();
  if (profileDir) fs.rmSync(profileDir, { recursive: true, force: true });
});

test("the page is Thai, untranslated, titled, uses the embedded Kanit and fetches nothing outside", async () => {
  assert.equal(await page.title(), "RZ Quillmoth");
  assert.equal(await page.getAttribute("html", "lang"), "th");
  assert.equal(await page.getAttribute("html", "translate"), "no");
  const style = await page.evaluate(() => {
    const body = getComputedStyle(document.body);
    const card = getComputedStyle(document.getElementById("card"));
    return { family: body.fontFamily, frame: body.backgroundColor, color: body.color, panel: card.backgroundColor,
             radius: card.borderTopLeftRadius, maxWidth: card.maxWidth };
  });
  assert.equal(style.family, "Kanit, system-ui, sans-serif");
  assert.deepEqual([style.frame, style.panel, style.color], ["rgb(17, 19, 26)", "rgb(23, 26, 36)", "rgb(243, 245, 250)"]);
  assert.equal(style.radius, "30px");
  assert.equal(style.maxWidth, "500px");
  await page.evaluate(() => document.fonts.ready);
  assert.ok(await page.evaluate(() => document.fonts.check('16px "Kanit"') &&
                                      Array.from(document.fonts).some((f) => f.family.replace(/"/g, "") === "Kanit" && f.status === "loaded")));
  assert.deepEqual(outsideRequests, []);
});

test("a page loaded later shows the current snapshot first and follows each change within 250 ms", async () => {
  await showAndCheck("later-opening", { state: "opening" },
                     { heading: "กำลังเปิดโปรแกรม", text: "รอสักครู่ ไม่ต้องกดเปิดซ้ำ", step: "ขั้นตอนที่ 4 จาก 4" });
  const later = await context.newPage();
  try {
    // Every state the card is seen to show, with the wall-clock time it first showed it.
    await later.addInitScript(() => {
      window.__shown = [];
      new MutationObserver(() => {
        const card = document.getElementById("card");
        if (!card || card.style.visibility === "hidden" || !card.dataset.state) return;
        const last = window.__shown[window.__shown.length - 1];
        if (!last || last.state !== card.dataset.state) {
          window.__shown.push({ state: card.dataset.state, at: performance.timeOrigin + performance.now() });
        }
      }).observe(document, { subtree: true, childList: true, attributes: true });
    });
    await later.goto(pageUrl);
    const shown = () => later.evaluate(() => window.__shown);
    await until("the first view", async () => (await shown()).length > 0);
    assert.equal((await shown())[0].state, "opening", "the first view drawn is the current snapshot's");

    const states = ["checking", "installing", "opening", "running", "downloading", "error"];
    const delays = [];
    for (let i = 0; i < 12; i += 1) {
      const state = states[i % states.length];
      const count = (await shown()).length;
      const published = Date.now();
      publish({ state, reason: state === "error" ? "space" : null });
      const seen = await until("the page to show " + state, async () => {
        const all = await shown();
        return all.length > count && all[all.length - 1].state === state ? all[all.length - 1] : null;
      });
      delays.push(Math.round(seen.at - published));
    }
    const sorted = [...delays].sort((a, b) => a - b);
    console.log("ms from publish to the page showing it: " + delays.join(" ") +
                " (median " + sorted[sorted.length >> 1] + ", longest " + sorted[sorted.length - 1] + ")");
    assert.ok(sorted[sorted.length >> 1] <= 250, "the page follows changes within 250 ms: " + delays.join(" "));
  } finally {
    await later.close();
  }
});

test("rz-status-preview answers --help with the snapshot line format and refuses unknown options", async () => {
  const { spawnSync } = require("node:child_process");
  // Every key the server writes, "sign_in" among them (written only when true).
  publish({ state: "error", reason: "health-timeout", sign_in: true });
  await until("the snapshot with sign_in", async () => (await view()).buttons.length === 2);
  const keys = Object.keys(await (await fetch(origin + "/state", { headers: { "X-Launcher-Token": token } })).json());
  assert.ok(keys.includes("sign_in"), "sign_in is among " + keys);
  assert.ok(keys.length >= 8, "the snapshot has its keys: " + keys);
  for (const [args, status, stream, start] of [
    [["--help"], 0, "stdout", "usage: rz-status-preview"],
    [["-h"], 0, "stdout", "usage: rz-status-preview"],
    [["--bogus"], 2, "stderr", "usage: rz-status-preview"],
    [["a.jsonl", "b.jsonl"], 2, "stderr", "usage: rz-status-preview"],
  ]) {
    const done = spawnSync(PREVIEW, args, { encoding: "utf8", timeout: 10000 });
    assert.equal(done.status, status, args.join(" "));
    assert.ok(done[stream].startsWith(start), args.join(" ") + ": " + done[stream]);
    if (status === 0) {
      for (const key of keys) assert.match(done.stdout, new RegExp("^  " + key + " ", "m"), "--help explains " + key);
    }
  }
});

test("every state shows its view", async () => {
  const cases = [
    ["starting", { state: "starting" }, { heading: "กำลังเริ่มต้น", text: "กำลังเตรียมเปิดโปรแกรม" }],
    ["starting-notice", { state: "starting", notice: "launcher-old" },
     { heading: "กำลังเริ่มต้น", text: "กำลังเตรียมเปิดโปรแกรม", notice: "มีอัปเดตใหม่ แต่ต้องอัปเดตตัวเปิดโปรแกรมก่อน" }],
    ["pending", { state: "pending" },
     { heading: "รอการอนุมัติย้ายเครื่อง", text: "ส่งคำขอแล้ว ระบบจะตรวจสอบให้อัตโนมัติเมื่อได้รับการอนุมัติ",
       buttons: [["cancel", "ยกเลิก"]] }],
    ["downloading-unknown-size", { state: "downloading", done_bytes: 4096, total_bytes: 0 },
     { heading: "กำลังโหลดไฟล์โปรแกรม", text: "เปิดหน้าต่างนี้ไว้ โหลดเสร็จแล้วโปรแกรมจะเปิดเอง", step: "ขั้นตอนที่ 2 จาก 4" }],
    ["downloading-bytes", { state: "downloading", done_bytes: 512, total_bytes: 2048 },
     { heading: "กำลังโหลดไฟล์โปรแกรม", text: "เปิดหน้าต่างนี้ไว้ โหลดเสร็จแล้วโปรแกรมจะเปิดเอง", step: "ขั้นตอนที่ 2 จาก 4",
       percent: "25%", sizes: "512 B / 2.0 KB" }],
    ["downloading-megabytes", { state: "downloading", done_bytes: 1572864, total_bytes: 10485761 },
     { heading: "กำลังโหลดไฟล์โปรแกรม", text: "เปิดหน้าต่างนี้ไว้ โหลดเสร็จแล้วโปรแกรมจะเปิดเอง", step: "ขั้นตอนที่ 2 จาก 4",
       percent: "14%", sizes: "1.5 MB / 10.0 MB" }],
    ["downloading-over-total", { state: "downloading", done_bytes: 6442450944, total_bytes: 5368709120 },
     { heading: "กำลังโหลดไฟล์โปรแกรม", text: "เปิดหน้าต่างนี้ไว้ โหลดเสร็จแล้วโปรแกรมจะเปิดเอง", step: "ขั้นตอนที่ 2 จาก 4",
       percent: "100%", sizes: "6.0 GB / 5.0 GB" }],
    ["checking", { state: "checking" },
     { heading: "กำลังเตรียมโปรแกรม", text: "อีกสักครู่โปรแกรมจะเปิดเอง", step: "ขั้นตอนที่ 3 จาก 4" }],
    ["installing", { state: "installing" },
     { heading: "กำลังเตรียมโปรแกรม", text: "อีกสักครู่โปรแกรมจะเปิดเอง อย่าเพิ่งปิดหน้าต่างนี้", step: "ขั้นตอนที่ 3 จาก 4" }],
    ["opening", { state: "opening" },
     { heading: "กำลังเปิดโปรแกรม", text: "รอสักครู่ ไม่ต้องกดเปิดซ้ำ", step: "ขั้นตอนที่ 4 จาก 4" }],
    ["repairing", { state: "repairing" },
     { heading: "กำลังสำรองไฟล์เดิม", text: "รอสักครู่ โปรแกรมจะโหลดและติดตั้งใหม่ให้เอง" }],
    ["running", { state: "running" }, { heading: "โปรแกรมกำลังทำงาน", text: "เปิดหน้าหลักของโปรแกรมเรียบร้อยแล้ว" }],
    ["running-downgrade", { state: "running", notice: "downgrade" },
     { heading: "โปรแกรมกำลังทำงาน", text: "เปิดหน้าหลักของโปรแกรมเรียบร้อยแล้ว", notice: "ข้ามแพ็กเกจรุ่นเก่ากว่าที่ติดตั้งไว้" }],
    ["running-space", { state: "running", notice: "space" },
     { heading: "โปรแกรมกำลังทำงาน", text: "เปิดหน้าหลักของโปรแกรมเรียบร้อยแล้ว", notice: "อัปเดตไม่สำเร็จเพราะพื้นที่ไม่พอ กำลังใช้รุ่นเดิม" }],
    ["running-unknown-notice", { state: "running", notice: "mystery" },
     { heading: "โปรแกรมกำลังทำงาน", text: "เปิดหน้าหลักของโปรแกรมเรียบร้อยแล้ว" }],
    ["pending-notice-not-shown", { state: "pending", notice: "space" },
     { heading: "รอการอนุมัติย้ายเครื่อง", text: "ส่งคำขอแล้ว ระบบจะตรวจสอบให้อัตโนมัติเมื่อได้รับการอนุมัติ",
       buttons: [["cancel", "ยกเลิก"]] }],
  ];
  auditFindings.length = 0;
  for (const [name, snapshot, expected] of cases) {
    const seen = await showAndCheck(name, snapshot, expected);
    assert.equal(seen.state, snapshot.state, name);
    await audit(name);
  }
  assertNoBlockingFindings();
});

test("every reason shows its heading, text and buttons", async () => {
  const retry = ["retry", "ลองอีกครั้ง"];
  const signIn = ["sign-in", "เข้าสู่ระบบใหม่"];
  // The launcher marks the snapshots whose page offers sign-in.
  const offersSignIn = { sign_in: true };
  const reasons = [
    ["signed_out", "ออกจากระบบบนเครื่องนี้แล้ว", "เข้าสู่ระบบใหม่เพื่อใช้งานต่อ"],
    ["revoked", "เครื่องนี้ถูกถอดสิทธิ์แล้ว", "เข้าสู่ระบบใหม่เพื่อผูกเครื่อง"],
    ["offline", "เชื่อมต่อเว็บไซต์ไม่ได้", "ตรวจสอบอินเทอร์เน็ต โปรแกรมจะลองใหม่ให้อัตโนมัติ"],
    ["port-busy", "พอร์ตโปรแกรมถูกใช้งานอยู่", "ปิดโปรแกรมที่เปิดค้างไว้แล้วลองอีกครั้ง"],
    ["port-taken", "โปรแกรมอื่นใช้พอร์ตของโปรแกรมนี้อยู่", "ปิดโปรแกรมอื่นที่ใช้พอร์ตนี้ หรือรีสตาร์ทเครื่อง แล้วกดลองอีกครั้ง"],
    ["launcher-old", "ตัวเปิดโปรแกรมเป็นรุ่นเก่า", "ดาวน์โหลดตัวเปิดโปรแกรมรุ่นใหม่จากเว็บไซต์"],
    ["space", "พื้นที่ดิสก์ไม่พอ", "เพิ่มพื้นที่ว่างแล้วกดลองอีกครั้ง"],
    ["changed", "ไฟล์โปรแกรมไม่ครบ", "ต่ออินเทอร์เน็ตแล้วกดลองอีกครั้ง"],
    ["damaged", "ไฟล์โปรแกรมไม่ครบ", "กด “ซ่อมไฟล์” โปรแกรมจะโหลดเฉพาะไฟล์ที่เสียมาแทน บัญชีและคลิปของคุณยังอยู่ครบ",
     [["retry", "ซ่อมไฟล์"]]],
    ["install", "ติดตั้งไม่สำเร็จ", "อาจมีโปรแกรมอื่นกำลังสแกนไฟล์ กดลองอีกครั้ง"],
    ["workspace", "เตรียมพื้นที่เก็บงานไม่ได้", "ตรวจสอบพื้นที่ว่างและปิดโปรแกรมที่เปิดอยู่ แล้วลองอีกครั้ง"],
    ["account-check", "เปิดโปรแกรมไม่ได้", "ตรวจสอบสิทธิ์บัญชีและลองใหม่อีกครั้ง"],
    ["webview-missing", "ไม่พบ WebView2 Runtime", "ติดตั้งส่วนประกอบ WebView2 จาก Microsoft แล้วเปิดโปรแกรมอีกครั้ง"],
    ["pair-expired", "หมดเวลาเข้าสู่ระบบ", "กดลองอีกครั้งเพื่อเปิดหน้าเข้าสู่ระบบใหม่"],
    ["webapp-start", "เปิดหน้าต่างโปรแกรมไม่ได้", "ปิดหน้าต่างโปรแกรมแล้วลองอีกครั้ง"],
    ["signout-failed", "ออกจากระบบไม่สำเร็จ", "ตรวจการเชื่อมต่ออินเทอร์เน็ต แล้วกดเข้าสู่ระบบใหม่", [retry, signIn], offersSignIn],
    ["backup-failed", "สำรองไฟล์ไม่ได้", "ปิดโปรแกรมแล้วเปิดใหม่ หากยังพบปัญหา กรุณาติดต่อทีมดูแล"],
    ["repair-failed", "ซ่อมไฟล์ไม่สำเร็จ", "โหลดไฟล์ที่เสียมาแทนไม่ได้ ตรวจสอบอินเทอร์เน็ตแล้วกด “ลองอีกครั้ง” บัญชีและคลิปของคุณยังอยู่ครบ"],
    ["health-timeout", "เกิดข้อผิดพลาด", "กดลองอีกครั้งเพื่อดำเนินการต่อ", [retry, signIn], offersSignIn],
    ["zip-hash", "เกิดข้อผิดพลาด", "กดลองอีกครั้งเพื่อดำเนินการต่อ"],
    ["closed", "เกิดข้อผิดพลาด", "กดลองอีกครั้งเพื่อดำเนินการต่อ"],
    [null, "เกิดข้อผิดพลาด", "กดลองอีกครั้งเพื่อดำเนินการต่อ"],
  ];
  const closedText = "กด “ลองอีกครั้ง” หากยังเปิดไม่ได้ กรุณาถ่ายรูปหน้านี้ส่งให้ทีมดูแล";
  const repairText = "กด “ลองอีกครั้ง” เพื่อสำรองไฟล์เดิมแล้วดาวน์โหลดโปรแกรมใหม่ บัญชีและคลิปของคุณจะยังอยู่ครบ";
  const cases = reasons.map(([reason, heading, text, buttons, extra]) =>
    ["error-" + (reason || "none"), { state: "error", reason, ...extra }, { heading, text, buttons: buttons || [retry] }]);
  cases.push(
    ["error-closed-run-minus-one", { state: "error", reason: "closed:run:-1", sign_in: true },
     { heading: "โปรแกรมหยุดทำงาน", text: closedText, code: "รหัสแจ้งทีมดูแล RZ-R-4294967295", buttons: [retry, signIn] }],
    ["error-closed-start", { state: "error", reason: "closed:start:3221225477", sign_in: true },
     { heading: "เปิดโปรแกรมไม่สำเร็จ", text: closedText, code: "รหัสแจ้งทีมดูแล RZ-S-3221225477", buttons: [retry, signIn] }],
    ["error-closed-eleven-digits", { state: "error", reason: "closed:run:-99999999999", sign_in: true },
     { heading: "โปรแกรมหยุดทำงาน", text: closedText, code: "รหัสแจ้งทีมดูแล RZ-R-3079215105", buttons: [retry, signIn] }],
    ["error-closed-twelve-digits", { state: "error", reason: "closed:run:123456789012" },
     { heading: "เกิดข้อผิดพลาด", text: "กดลองอีกครั้งเพื่อดำเนินการต่อ", buttons: [retry] }],
    ["error-closed-plus-sign", { state: "error", reason: "closed:run:+1" },
     { heading: "เกิดข้อผิดพลาด", text: "กดลองอีกครั้งเพื่อดำเนินการต่อ", buttons: [retry] }],
    ["error-repair", { state: "error", reason: "install", repair: true },
     { heading: "เปิดโปรแกรมไม่สำเร็จ", text: repairText, buttons: [retry] }],
    ["error-repair-damaged", { state: "error", reason: "damaged", repair: true },
     { heading: "เปิดโปรแกรมไม่สำเร็จ", text: repairText, buttons: [["retry", "ซ่อมไฟล์"]] }],
    ["error-repair-closed-run", { state: "error", reason: "closed:run:7", repair: true, sign_in: true },
     { heading: "เปิดโปรแกรมไม่สำเร็จ", text: repairText, code: "รหัสแจ้งทีมดูแล RZ-R-7", buttons: [retry, signIn] }],
    ["error-closed-unmarked", { state: "error", reason: "closed:run:7" },
     { heading: "โปรแกรมหยุดทำงาน", text: closedText, code: "รหัสแจ้งทีมดูแล RZ-R-7", buttons: [retry] }],
    ["unknown-state", { state: "signin" }, { heading: "เกิดข้อผิดพลาด", text: "กดลองอีกครั้งเพื่อดำเนินการต่อ", buttons: [retry] }],
  );
  auditFindings.length = 0;
  for (const [name, snapshot, expected] of cases) {
    await showAndCheck(name, snapshot, expected);
    await audit(name);
  }
  assertNoBlockingFindings();
});

test("a state change announces the heading and puts an error's text in the alert area", async () => {
  // Both areas are live regions a screen reader follows: the announcer politely and whole, the
  // alert area at once.
  assert.deepEqual(await page.evaluate(() => {
    const a = document.getElementById("announce");
    return [a.getAttribute("aria-live"), a.getAttribute("aria-atomic"), document.getElementById("alert").getAttribute("role")];
  }), ["polite", "true", "alert"]);
  await showAndCheck("announce-opening", { state: "opening" },
                     { heading: "กำลังเปิดโปรแกรม", text: "รอสักครู่ ไม่ต้องกดเปิดซ้ำ", step: "ขั้นตอนที่ 4 จาก 4" });
  let seen = await view();
  assert.equal(seen.announced, "กำลังเปิดโปรแกรม");
  assert.equal(seen.alert, "");
  seen = await showAndCheck("announce-error", { state: "error", reason: "offline" },
                            { heading: "เชื่อมต่อเว็บไซต์ไม่ได้", text: "ตรวจสอบอินเทอร์เน็ต โปรแกรมจะลองใหม่ให้อัตโนมัติ",
                              buttons: [["retry", "ลองอีกครั้ง"]] });
  assert.equal(seen.announced, "เชื่อมต่อเว็บไซต์ไม่ได้");
  assert.equal(seen.alert, "ตรวจสอบอินเทอร์เน็ต โปรแกรมจะลองใหม่ให้อัตโนมัติ");
  // Another reason while in the error state replaces the text in the alert area.
  seen = await showAndCheck("announce-other-error", { state: "error", reason: "space" },
                            { heading: "พื้นที่ดิสก์ไม่พอ", text: "เพิ่มพื้นที่ว่างแล้วกดลองอีกครั้ง", buttons: [["retry", "ลองอีกครั้ง"]] });
  assert.equal(seen.alert, "เพิ่มพื้นที่ว่างแล้วกดลองอีกครั้ง");
  seen = await showAndCheck("announce-back", { state: "running" },
                            { heading: "โปรแกรมกำลังทำงาน", text: "เปิดหน้าหลักของโปรแกรมเรียบร้อยแล้ว" });
  assert.equal(seen.alert, "");
});

test("the card is rebuilt only on a real change and keeps the focused button", async () => {
  await showAndCheck("focus-install", { state: "error", reason: "install" },
                     { heading: "ติดตั้งไม่สำเร็จ", text: "อาจมีโปรแกรมอื่นกำลังสแกนไฟล์ กดลองอีกครั้ง", buttons: [["retry", "ลองอีกครั้ง"]] });
  await page.evaluate(() => {
    document.querySelector("#card h1").dataset.marker = "kept";
    document.querySelector('button[data-action="retry"]').focus();
  });
  // A new countdown value alone is not a change.
  publish({ state: "error", reason: "install", seconds_left: 42 });
  await new Promise((r) => setTimeout(r, 2600));
  assert.equal(await page.evaluate(() => document.querySelector("#card h1").dataset.marker || ""), "kept");
  await showAndCheck("focus-space", { state: "error", reason: "space" },
                     { heading: "พื้นที่ดิสก์ไม่พอ", text: "เพิ่มพื้นที่ว่างแล้วกดลองอีกครั้ง", buttons: [["retry", "ลองอีกครั้ง"]] });
  assert.equal(await page.evaluate(() => document.querySelector("#card h1").dataset.marker || ""), "");
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.dataset.action), "retry");
});

test("two failed polls in a row show the connection alert and the next success clears it", async () => {
  const lost = "ติดต่อโปรแกรมไม่ได้ หากปิดโปรแกรมแล้ว ให้เปิดใหม่อีกครั้ง";
  await showAndCheck("poll-running", { state: "running" }, { heading: "โปรแกรมกำลังทำงาน", text: "เปิดหน้าหลักของโปรแกรมเรียบร้อยแล้ว" });
  let failures = 0;
  let alertAfterFirst = null;
  await page.route("**/state", async (route) => {
    failures += 1;
    // The second look is only made once the first has failed: what the page shows then is what one
    // failed poll shows.
    if (failures === 2) alertAfterFirst = (await view()).alert;
    await route.abort();
  });
  await until("the connection alert", async () => (await view()).alert === lost);
  assert.equal(alertAfterFirst, "", "one failed poll shows nothing");
  assert.ok(failures >= 2);
  await page.screenshot({ path: path.join(SHOTS, "connection-lost.png") });
  await page.unroute("**/state");
  await until("the alert to clear", async () => (await view()).alert === "");
});

test("in a small window the connection alert and the card stay within reach", async () => {
  // The tallest card plus the connection alert is higher than a 360x420 window: the page must scroll
  // from the alert's top edge instead of pushing it above the window.
  const lost = "ติดต่อโปรแกรมไม่ได้ หากปิดโปรแกรมแล้ว ให้เปิดใหม่อีกครั้ง";
  await page.setViewportSize({ width: 360, height: 420 });
  try {
    await showAndCheck("small-downloading", { state: "downloading", done_bytes: 1572864, total_bytes: 10485761 },
                       { heading: "กำลังโหลดไฟล์โปรแกรม", text: "เปิดหน้าต่างนี้ไว้ โหลดเสร็จแล้วโปรแกรมจะเปิดเอง",
                         step: "ขั้นตอนที่ 2 จาก 4", percent: "14%", sizes: "1.5 MB / 10.0 MB" });
    await page.route("**/state", (route) => route.abort());
    await until("the connection alert", async () => (await view()).alert === lost);
    const boxes = await page.evaluate(() => {
      window.scrollTo(0, 0);
      const box = (id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return { top: r.top + window.scrollY, left: r.left, right: r.right, bottom: r.bottom + window.scrollY };
      };
      return { alert: box("alert"), card: box("card"), height: document.documentElement.scrollHeight,
               width: document.documentElement.clientWidth };
    });
    await page.screenshot({ path: path.join(SHOTS, "small-connection-lost.png"), fullPage: true });
    for (const name of ["alert", "card"]) {
      const b = boxes[name];
      assert.ok(b.top >= 0 && b.left >= 0 && b.right <= boxes.width && b.bottom <= boxes.height,
                name + " is cut off: " + JSON.stringify(boxes));
    }
    assert.ok(boxes.alert.bottom <= boxes.card.top, "the alert overlaps the card: " + JSON.stringify(boxes));
  } finally {
    await page.unroute("**/state");
    await page.setViewportSize({ width: 800, height: 640 });
  }
  await until("the alert to clear", async () => (await view()).alert === "");
});

test("a button posts with the token, stays disabled until done, and shows a failed post", async () => {
  await showAndCheck("post-pending", { state: "pending" },
                     { heading: "รอการอนุมัติย้ายเครื่อง", text: "ส่งคำขอแล้ว ระบบจะตรวจสอบให้อัตโนมัติเมื่อได้รับการอนุมัติ",
                       buttons: [["cancel", "ยกเลิก"]] });
  let seenHeaders = null;
  let disabledWhilePending = null;
  await page.route("**/cancel", async (route) => {
    seenHeaders = route.request().headers();
    disabledWhilePending = await page.evaluate(() => document.querySelector('button[data-action="cancel"]').disabled);
    await new Promise((r) => setTimeout(r, 300));
    await route.continue();
  });
  commands.length = 0;
  await page.click('button[data-action="cancel"]');
  await until("the cancel command", async () => commands.includes("cancel"));
  assert.equal(seenHeaders["x-launcher-token"], token);
  assert.equal(disabledWhilePending, true);
  // Taken: the button waits for the launcher's next state, and comes back with it.
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(await page.evaluate(() => document.querySelector('button[data-action="cancel"]').disabled), true);
  publish({ state: "pending", prompt: 901 });
  await until("the button to be enabled", async () =>
    page.evaluate(() => !document.querySelector('button[data-action="cancel"]').disabled));
  assert.equal(await page.locator(".post-fail").count(), 0);
  await page.unroute("**/cancel");

  // The error view's buttons reach the launcher too.
  await showAndCheck("post-closed", { state: "error", reason: "closed:run:1", sign_in: true },
                     { heading: "โปรแกรมหยุดทำงาน", text: "กด “ลองอีกครั้ง” หากยังเปิดไม่ได้ กรุณาถ่ายรูปหน้านี้ส่งให้ทีมดูแล",
                       code: "รหัสแจ้งทีมดูแล RZ-R-1", buttons: [["retry", "ลองอีกครั้ง"], ["sign-in", "เข้าสู่ระบบใหม่"]] });
  await page.click('button[data-action="sign-in"]');
  await until("the sign-in command", async () => commands.includes("sign-in"));
  publish({ state: "error", reason: "closed:run:1", sign_in: true, prompt: 902 });
  await page.click('button[data-action="retry"]');
  await until("both commands", async () => commands.includes("sign-in") && commands.includes("retry prompt=902"));
  publish({ state: "error", reason: "closed:run:1", sign_in: true, prompt: 903 });

  // A post that fails (network error, then a refusal) shows the failure text.
  for (const [kind, handler] of [["network", (route) => route.abort()],
                                 ["refused", (route) => route.fulfill({ status: 403, contentType: "text/plain", body: "origin" })]]) {
    commands.length = 0;
    await page.route("**/retry", handler);
    await page.click('button[data-action="retry"]');
    await until("the failure text (" + kind + ")", async () =>
      (await page.locator(".post-fail").count()) === 1 &&
      (await page.locator(".post-fail").textContent()) === "ส่งคำขอไม่ได้ กรุณาลองอีกครั้ง");
    assert.ok(await page.evaluate(() => !document.querySelector('button[data-action="retry"]').disabled));
    await page.screenshot({ path: path.join(SHOTS, "post-failed-" + kind + ".png") });
    await page.unroute("**/retry");
    assert.deepEqual(commands, []);
  }
});

test("every button is reached with Tab and pressed with Enter and with Space", async () => {
  const views = [
    ["keys-pending", { state: "pending" },
     { heading: "รอการอนุมัติย้ายเครื่อง", text: "ส่งคำขอแล้ว ระบบจะตรวจสอบให้อัตโนมัติเมื่อได้รับการอนุมัติ",
       buttons: [["cancel", "ยกเลิก"]] }],
    ["keys-closed", { state: "error", reason: "closed:run:1", sign_in: true },
     { heading: "โปรแกรมหยุดทำงาน", text: "กด “ลองอีกครั้ง” หากยังเปิดไม่ได้ กรุณาถ่ายรูปหน้านี้ส่งให้ทีมดูแล",
       code: "รหัสแจ้งทีมดูแล RZ-R-1", buttons: [["retry", "ลองอีกครั้ง"], ["sign-in", "เข้าสู่ระบบใหม่"]] }],
    ["keys-damaged", { state: "error", reason: "damaged" },
     { heading: "ไฟล์โปรแกรมไม่ครบ", text: "กด “ซ่อมไฟล์” โปรแกรมจะโหลดเฉพาะไฟล์ที่เสียมาแทน บัญชีและคลิปของคุณยังอยู่ครบ",
       buttons: [["retry", "ซ่อมไฟล์"]] }],
  ];
  let nextPrompt = 1000;
  const focusedAction = () => page.evaluate(() => (document.activeElement && document.activeElement.dataset.action) || null);
  for (const [name, snapshot, expected] of views) {
    await showAndCheck(name, snapshot, expected);
    const actions = expected.buttons.map((b) => b[0]);
    for (const key of ["Enter", "Space"]) {
      for (const action of actions) {
        // From nothing focused, Tab walks the page in order until it reaches the button.
        await page.evaluate(() => document.activeElement && document.activeElement.blur());
        const walked = [];
        for (let i = 0; i < 10 && (await focusedAction()) !== action; i += 1) {
          await page.keyboard.press("Tab");
          walked.push(await focusedAction());
        }
        assert.equal(await focusedAction(), action, name + ": Tab never reached " + action + " (" + JSON.stringify(walked) + ")");
        commands.length = 0;
        await page.keyboard.press(key);
        await until(name + ": " + action + " by " + key, async () => commands.some((c) => c.split(" ")[0] === action));
        publish(Object.assign({ prompt: ++nextPrompt }, snapshot));  // the launcher's next question
        await until(name + ": buttons enabled again", async () =>
          page.evaluate(() => Array.from(document.querySelectorAll("button[data-action]")).every((b) => !b.disabled)));
      }
    }
  }
});

test("a page on another loopback origin can neither read the state nor post a command", async () => {
  // The other page even knows the token: the Origin and Host checks must still stop it.
  const foreign = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<!doctype html><title>other</title><p>other</p>");
  });
  await new Promise((r) => foreign.listen(0, "127.0.0.1", r));
  const foreignOrigin = "http://127.0.0.1:" + foreign.address().port;
  const other = await context.newPage();
  try {
    await other.goto(foreignOrigin + "/");
    commands.length = 0;
    const results = await other.evaluate(async ({ origin, token }) => {
      const attempt = async (label, run) => {
        try {
          const response = await run();
          if (response.type === "opaque") return label + ":opaque";
          return label + ":read:" + (await response.text());
        } catch (error) {
          return label + ":blocked";
        }
      };
      return [
        await attempt("state-header", () => fetch(origin + "/state", { headers: { "X-Launcher-Token": token } })),
        await attempt("state-query", () => fetch(origin + "/state?token=" + token)),
        await attempt("retry-cors", () => fetch(origin + "/retry?token=" + token, { method: "POST" })),
        await attempt("retry-no-cors", () => fetch(origin + "/retry?token=" + token, { method: "POST", mode: "no-cors" })),
        await attempt("cancel-header", () => fetch(origin + "/cancel", { method: "POST", headers: { "X-Launcher-Token": token } })),
      ];
    }, { origin, token });
    for (const result of results) assert.ok(!result.includes(":read:"), result);
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(commands, [], "no command may reach the launcher");
  } finally {
    await other.close();
    foreign.close();
  }
});

test("back from a lost sign-in page, the page says so and its Retry asks the window, not the launcher", async () => {
  const cardOf = (p) => p.evaluate(() => ({
    heading: document.querySelector("#card h1").textContent,
    buttons: Array.from(document.querySelectorAll("#card button[data-action]")).map((b) => [b.dataset.action, b.disabled]),
  }));
  const lostPending = { heading: "เปิดหน้าเข้าสู่ระบบไม่ได้", buttons: [["signin-retry", false], ["cancel", false]] };
  const plainPending = { heading: "รอการอนุมัติย้ายเครื่อง", buttons: [["cancel", false]] };
  for (const [name, bridged, expected] of [["in the app window", true, lostPending],
                                           ["in a browser, without the window's bridge", false, plainPending]]) {
    const other = await context.newPage();
    try {
      if (bridged) {
        await other.addInitScript(() => {
          window.sent = [];
          window.ipc = { postMessage: (s) => window.sent.push(s) };
        });
      }
      publish({ state: "pending" });
      await other.goto(pageUrl + "#signin-failed");
      await until(name + ": its view", async () => JSON.stringify(await cardOf(other)) === JSON.stringify(expected));
      if (!bridged) continue;
      commands.length = 0;
      await other.click('button[data-action="signin-retry"]');
      assert.deepEqual(await other.evaluate(() => window.sent), ["rz-signin-retry"]);
      assert.deepEqual((await cardOf(other)).buttons, [["signin-retry", true], ["cancel", true]]);
      // Once the device is no longer waiting, the page shows the launcher's state again.
      publish({ state: "downloading" });
      await until("the next state", async () => (await cardOf(other)).heading === "กำลังโหลดไฟล์โปรแกรม");
      publish({ state: "pending" });
      await until("plain pending", async () => (await cardOf(other)).heading === plainPending.heading);
      assert.deepEqual(commands, [], "the window's retry never reaches the launcher");
    } finally {
      await other.close();
    }
  }
});

test("a double click on Retry sends one command, for the question shown, and cannot answer the next", async () => {
  await showAndCheck("double-click", { state: "error", reason: "closed:start:2", prompt: 11 },
                     { heading: "เปิดโปรแกรมไม่สำเร็จ", text: "กด “ลองอีกครั้ง” หากยังเปิดไม่ได้ กรุณาถ่ายรูปหน้านี้ส่งให้ทีมดูแล",
                       code: "รหัสแจ้งทีมดูแล RZ-S-2", buttons: [["retry", "ลองอีกครั้ง"]] });
  const headers = [];
  await page.route("**/retry", async (route) => {
    headers.push(route.request().headers()["x-launcher-prompt"]);
    await route.continue();
  });
  try {
    commands.length = 0;
    await page.dblclick('button[data-action="retry"]');
    await until("the retry", async () => commands.length > 0);
    await new Promise((r) => setTimeout(r, 600));
    assert.deepEqual(commands, ["retry prompt=11"]);
    assert.deepEqual(headers, ["11"]);
    assert.equal(await page.evaluate(() => document.querySelector('button[data-action="retry"]').disabled), true);
    // The repair question that follows has its own id; its button is enabled, and no click of the
    // double click reaches it.
    publish({ state: "error", reason: "closed:start:2", repair: true, prompt: 12 });
    await until("the repair question", async () =>
      page.evaluate(() => document.querySelector("#card h1").textContent === "เปิดโปรแกรมไม่สำเร็จ" &&
                          !document.querySelector('button[data-action="retry"]').disabled));
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(commands, ["retry prompt=11"]);
  } finally {
    await page.unroute("**/retry");
  }
});
