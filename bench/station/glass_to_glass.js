// Headless Chromium on the glass-to-glass page (glass_to_glass.html): opens PAGE_URL, waits for
// the first frame and prints "PLAYING" (or one JSON line {"error": ...} and exits), then keeps
// the page open until a line arrives on standard input (or MAX_S seconds pass), waits for the
// frame that line asks for, and prints the page's frames as one JSON line
// {"frames": [...], "post": ms, "answer": ms}.
//   node glass_to_glass.js PAGE_URL MAX_S   (playwright-core from tests/node_modules)
const path = require('path');
const readline = require('readline');
const { launchHeadlessChromium } = require(path.join(__dirname, '../../tests/integration/common/headless_chromium.js'));

const [pageUrl, maxSeconds] = process.argv.slice(2);

(async () => {
  const browser = await launchHeadlessChromium();
  try {
    const page = await (await browser.newContext({ viewport: { width: 800, height: 600 } })).newPage();
    await page.goto(pageUrl, { waitUntil: 'domcontentloaded', timeout: 60000 });
    const state = await page.waitForFunction(
      () => (['playing', 'failed'].includes(window.__g2g.state) ? window.__g2g.state : null), null,
      { timeout: 20000, polling: 20 }).then((h) => h.jsonValue(), () => 'no frame within 20 s');
    if (state !== 'playing') {
      const error = await page.evaluate(() => window.__g2g.error).catch(() => null);
      console.log(JSON.stringify({ error: error || state }));
      return;
    }
    console.log('PLAYING');
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, Number(maxSeconds) * 1000);
      readline.createInterface({ input: process.stdin }).once('line', (line) => { clearTimeout(timer); resolve(line); });
    }).then(async (line) => {
      // {"after": ms, "rgb": [r, g, b], "tolerance": n, "timeout": ms}: first wait until frames
      // later than `after` have shown that colour for a second on end (the last change, which
      // stays, has reached the page; an earlier change to the same colour lasted one period).
      const until = line ? JSON.parse(line) : null;
      if (!until) return;
      await page.waitForFunction((u) => {
        let since = null;
        for (const f of window.__g2g.frames) {
          if (f[0] <= u.after) continue;
          if (![3, 4, 5].every((i) => Math.abs(f[i] - u.rgb[i - 3]) <= u.tolerance)) since = null;
          else if (since === null) since = f[0];
          else if (f[0] - since >= 1000) return true;
        }
        return false;
      }, until, { timeout: until.timeout, polling: 100 }).catch(() => {});
    });
    const result = await page.evaluate(() => ({ frames: window.__g2g.frames, post: window.__g2g.postMs,
                                                answer: window.__g2g.answerMs, error: window.__g2g.error }));
    console.log(JSON.stringify(result));
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
