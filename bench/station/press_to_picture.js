// Time from pressing "btn_play" to the first picture shown, in headless Chromium shaped like a
// phone, on the live-view page the station wrote: RUNS presses one after another on one page; before
// each the player is stopped, so that each press starts a new stream. For each press: the time to
// the first frame the element presents (requestVideoFrameCallback, armed in the press's own event),
// and for reading it the times to the offer leaving and to the answer. Prints one JSON line.
//   node press_to_picture.js PAGE_URL RUNS   (playwright-core from tests/node_modules)
const path = require('path');
const { launchHeadlessChromium } = require(path.join(__dirname, '../../tests/integration/common/headless_chromium.js'));

const [pageUrl, runs] = process.argv.slice(2);

// Runs in the page before its scripts: marks each press, the offer's POST and its answer.
function armPressTiming() {
  window.__press = [];
  const plainFetch = window.fetch;
  window.fetch = function (url, options) {
    const current = window.__press[window.__press.length - 1];
    const posting = current && options && options.method === 'POST' && current.post === null;
    if (posting) current.post = performance.now();
    const reply = plainFetch.apply(this, arguments);
    if (posting) reply.then(() => { current.answer = performance.now(); }, () => {});
    return reply;
  };
  // Capture phase: before the player's own click handler starts the stream.
  document.addEventListener('click', (event) => {
    if (!event.target || event.target.id !== 'btn_play') return;
    const entry = { press: performance.now(), post: null, answer: null, frame: null };
    window.__press.push(entry);
    const video = document.getElementById('rtc_media_player');
    video.requestVideoFrameCallback(() => { entry.frame = performance.now(); });
  }, true);
}

(async () => {
  const browser = await launchHeadlessChromium();
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  await page.addInitScript(armPressTiming);
  const result = { frame_ms: [], offer_ms: [], answer_ms: [] };
  try {
    await page.goto(pageUrl);
    for (let i = 0; i < Number(runs); i++) {
      await page.tap('#btn_stop');
      await new Promise((r) => setTimeout(r, 700));
      await page.tap('#btn_play');
      await page.waitForFunction((n) => window.__press.length === n && window.__press[n - 1].frame !== null, i + 1,
                                 { timeout: 10000, polling: 20 }).catch(() => {});
      const e = await page.evaluate((n) => window.__press[n - 1], i + 1);
      const since = (t) => (e && t !== null ? t - e.press : null);
      result.frame_ms.push(since(e && e.frame));
      result.offer_ms.push(since(e && e.post));
      result.answer_ms.push(since(e && e.answer));
    }
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(result));
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
